// Page operations on PDFium.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/handles.h"

namespace kavro_pdf_engine::manipulate {

// Adds an empty page of width x height points so that it becomes page
// `index` (FPDFPage_New); nothing is drawn on it.
PdfiumResult<Done> insert_blank_page(Document& doc, int index, double width, double height);

}  // namespace kavro_pdf_engine::manipulate

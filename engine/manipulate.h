// Whole-file page operations on PDFium, and the save step they share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/handles.h"

namespace kavro_pdf_engine::manipulate {

// A new document whose page i is the input's page order[i] (repeats and
// omissions allowed), saved in full into memory. Every entry is checked
// against the page count first.
EngineResult<std::string> reorder_pages(const std::string& input, const std::vector<uint32_t>& order);

// Adds an empty page of width x height points so that it becomes page
// `index` (FPDFPage_New); nothing is drawn on it.
PdfiumResult<Done> insert_blank_page(Document& doc, int index, double width, double height);

}  // namespace kavro_pdf_engine::manipulate

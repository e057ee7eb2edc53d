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

// Replaces `output` with `bytes`: temporary file beside it, fsync, rename; a
// failure leaves the output as it was. The error text names the OS error.
PdfiumResult<Done> write_output(const std::string& output, const std::string& bytes, unsigned most_open = 0777);

// Saves `doc` in full (FPDF_SaveAsCopy, flags 0) and replaces `output` with
// the bytes. Safe when `output` is the file `doc` was read from, because the
// bytes are complete before the file is touched. Call it without holding a
// PdfiumGuard so that the file write does not keep other renders waiting.
PdfiumResult<Done> save_document(const Document& doc, const std::string& output);

}  // namespace kavro_pdf_engine::manipulate

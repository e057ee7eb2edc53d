// Joining whole PDF files into one new document on PDFium.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"

namespace kavro_pdf_engine::merge {

// All pages of inputs[0], then of inputs[1], ... into a new document saved
// in full at `output`. The inputs are read and closed before the output is
// written, so the output may be one of them; the write replaces the output
// atomically. An empty list succeeds without writing anything (and without
// asking for PDFium).
EngineResult<Done> merge(const std::vector<std::string>& inputs, const std::string& output);

}  // namespace kavro_pdf_engine::merge

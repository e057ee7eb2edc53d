// Joining whole PDF files into one new document on PDFium.
#pragma once

#include <string>
#include <vector>

#include "engine/error.h"

namespace kavro_pdf_engine::merge {

// All pages of inputs[0], then of inputs[1], ... as a new document, saved
// in full into memory. The inputs are read and closed before this returns,
// so the caller may write the bytes over one of them. An empty list answers
// no bytes (without asking for PDFium).
EngineResult<std::string> merge(const std::vector<std::string>& inputs);

// Whether PDFium opens every input and finds pages in it; if not, the error
// merge() answers for the first input it cannot take.
EngineResult<Done> check_inputs(const std::vector<std::string>& inputs);

}  // namespace kavro_pdf_engine::merge

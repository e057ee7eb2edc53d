// The searchable layer that OCR adds to a page: every recognised word as
// invisible text (render mode 3) in Helvetica, sized and stretched to the
// box the word covers on the page as shown, on top of the page's own
// content, which stays as it was. Used by the OCR process.
#pragma once

#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::ocr_layer {

// One word, its box in points on the page as shown (origin bottom-left, y
// up) and its baseline's height.
struct Word {
  std::string text;  // UTF-8
  double left = 0, bottom = 0, right = 0, top = 0;
  double baseline = 0;
};

// Appends the words to `page` (a page object of `pdf`). A page without
// words is left untouched.
void add_text_layer(QPDF& pdf, QPDFObjectHandle page, const std::vector<Word>& words);

}  // namespace kavro_desktop_lib::pdf::ocr_layer

// Content the system draws on top of a page (redaction boxes, flattened
// annotations, watermarks) is appended after the page's own streams and
// expects the page's default state. A page whose content leaves state behind
// it (an unclosed q; at the outer level a cm, a clip, an ExtGState, line
// style or text state such as an invisible render mode) would move, clip or
// hide it, so such content is first enclosed in q ... Q. Well-behaved pages
// keep their streams as they are.
#pragma once

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::annotations {

// When the page's content leaves its state changed, puts a stream holding
// "q" before its streams and answers the "Q" operators that restore the
// default state, to open the content appended after it; otherwise answers
// "" and changes nothing. Content that cannot be parsed counts as changed.
std::string enclose_page_content(QPDF& doc, QPDFObjectHandle page);

}  // namespace kavro_desktop_lib::pdf::annotations

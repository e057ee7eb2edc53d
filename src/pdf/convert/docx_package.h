// A minimal WordprocessingML package (what pdf2docx-convert writes): one
// paragraph per text paragraph, a page break between pages, text escaped
// for XML, in a ZIP that word processors open.
#pragma once

#include <string>
#include <vector>

namespace kavro_desktop_lib::pdf::convert {

struct DocxParagraph {
  std::string text;       // UTF-8; LF starts a new line, TAB a tab
  double font_size = 0;   // points; 0 leaves the default
};

// Pages of paragraphs to the DOCX bytes.
std::string build_docx(const std::vector<std::vector<DocxParagraph>>& pages);

// Text for an XML text node: & < > " escaped, characters XML 1.0 forbids
// (controls other than TAB, LF, CR; U+FFFE, U+FFFF) dropped.
std::string xml_escape(const std::string& text);

}  // namespace kavro_desktop_lib::pdf::convert

#include "src/pdf/annotations/page_overlay.h"

#include <exception>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

// Operators whose effect outlives the content at the outer level and that
// what we draw does not set itself. Colours and the font are always set
// before use, so they are not listed.
bool leaves_state(std::string_view op) {
  static const std::set<std::string_view> ops = {"cm", "w",  "J",  "j",  "M",  "d",  "ri", "i", "gs",
                                                 "W",  "W*", "Tc", "Tw", "Tz", "TL", "Tr", "Ts", "\""};
  return ops.count(op) > 0;
}

// How many "Q" close what the content leaves open, or 0 when it leaves the
// default state. Only operators matter, so the content is tokenized rather
// than parsed into objects: this runs for every page a watermark stamps.
size_t closers_needed(QPDFObjectHandle page) {
  std::string content;
  try {
    Pl_String sink("page content", nullptr, content);
    page.pipePageContents(&sink);
  } catch (const std::exception&) {
    return 1;
  }
  auto input = std::make_shared<BufferInputSource>("page content", content);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  size_t depth = 0;
  bool changed = false;
  try {
    for (;;) {
      QPDFTokenizer::Token t = tokenizer.readToken(input, "page content", true);
      const auto type = t.getType();
      if (type == QPDFTokenizer::tt_eof) break;
      if (type != QPDFTokenizer::tt_word) continue;
      const std::string& op = t.getValue();
      if (op == "q") {
        ++depth;
      } else if (op == "Q") {
        depth -= depth > 0;
      } else if (op == "ID") {
        char skip;
        input->read(&skip, 1);  // the one white-space byte before the data
        tokenizer.expectInlineImage(input);
        tokenizer.readToken(input, "page content", true);
      } else if (depth == 0 && leaves_state(op)) {
        changed = true;
      }
    }
  } catch (const std::exception&) {
    return depth + 1;
  }
  return depth > 0 || changed ? depth + 1 : 0;
}

}  // namespace

std::string enclose_page_content(QPDF& doc, OH page) {
  OH contents = page.getKey("/Contents");
  if (!contents.isArray() && !contents.isStream()) return {};
  const size_t closers = closers_needed(page);
  if (closers == 0) return {};
  OH q = doc.newStream(std::string("q\n"));
  std::vector<OH> streams{q};
  if (contents.isArray())
    for (auto& s : contents.aitems()) streams.push_back(s);
  else
    streams.push_back(contents);
  page.replaceKey("/Contents", OH::newArray(streams));
  std::string out;
  for (size_t i = 0; i < closers; ++i) out += "Q\n";
  return out;
}

}  // namespace kavro_desktop_lib::pdf::annotations

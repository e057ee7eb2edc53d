#include "src/pdf/content/page_overlay.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "src/pdf/document/decode_limits.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

// Operators whose effect outlives the content at the outer level and that
// what we draw does not set itself. Colours and the font are always set
// before use, so they are not listed.
bool leaves_state(std::string_view op) {
  // Called for every operator of every page stamped: no lookup structure.
  if (op.size() == 1) return std::string_view("wJjMdiW\"").find(op[0]) != std::string_view::npos;
  if (op.size() != 2) return false;
  if (op[0] == 'T') return std::string_view("cwzLrs").find(op[1]) != std::string_view::npos;
  return op == "cm" || op == "ri" || op == "gs" || op == "W*";
}

// How many "Q" close what the content leaves open, or 0 when it leaves the
// default state.
size_t closers_for(size_t depth, bool changed) { return depth > 0 || changed ? depth + 1 : 0; }

// The same answer read straight off the bytes, for content made of plain
// tokens: strings, names, numbers, arrays, dictionaries and comments are
// skipped, words are operators. Anything else (an inline image, an
// unterminated string, a stray delimiter) answers nothing and goes to qpdf's
// tokenizer, which also knows where an inline image's data ends.
std::optional<size_t> closers_by_scan(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  auto delimiter = [](char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
  };
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  size_t depth = 0;
  bool changed = false;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const char c = s[i];
    if (space(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '(') {
      size_t nest = 1;
      for (++i; i < n && nest > 0; ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '(') ++nest;
        else if (s[i] == ')') --nest;
      }
      if (nest > 0) return std::nullopt;
    } else if (c == '<' && i + 1 < n && s[i + 1] == '<') {
      i += 2;
    } else if (c == '>' && i + 1 < n && s[i + 1] == '>') {
      i += 2;
    } else if (c == '<') {
      for (++i; i < n && s[i] != '>'; ++i)
        if (!hex(s[i]) && !space(s[i])) return std::nullopt;
      if (i == n) return std::nullopt;
      ++i;
    } else if (c == '[' || c == ']') {
      ++i;
    } else if (c == '/') {
      for (++i; i < n && !space(s[i]) && !delimiter(s[i]);) ++i;
    } else if (delimiter(c)) {
      return std::nullopt;  // ')', '>', '{', '}' out of place
    } else {
      const size_t start = i;
      while (i < n && !space(s[i]) && !delimiter(s[i])) ++i;
      const std::string_view op = s.substr(start, i - start);
      if (op == "q") {
        ++depth;
      } else if (op == "Q") {
        depth -= depth > 0;
      } else if (op == "ID" || op == "BI") {
        return std::nullopt;
      } else if (depth == 0 && leaves_state(op)) {
        changed = true;
      }
    }
  }
  return closers_for(depth, changed);
}

// Only operators matter, so the content is tokenized rather than parsed into
// objects: this runs for every page a watermark stamps.
size_t closers_by_tokenizer(const std::string& content) {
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
  return closers_for(depth, changed);
}

size_t closers_needed(QPDFObjectHandle page) {
  // Content too large to read is wrapped as if it left its state changed:
  // an extra "q ... Q" costs nothing, holding it all could exhaust memory.
  auto size = decode_limits::decoded_size(page.getKey("/Contents"), decode_limits::kMaxContentBytes);
  if (!size) return 1;
  decode_limits::HeldContent holding(*size);
  std::string content;
  try {
    Pl_String sink("page content", nullptr, content);
    page.pipePageContents(&sink);
  } catch (const std::exception&) {
    return 1;
  }
  if (auto n = closers_by_scan(content)) return *n;
  return closers_by_tokenizer(content);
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

// The check every PDF writer makes of its output before it replaces anything:
// the temporary file it wrote opens, has the pages the command means to
// produce, and has each page the command drew on. A writer never answers
// success with less than the document it read, and a failed check leaves the
// target as it was (the temporary is removed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/util/fs_util.h"
#include "src/util/result.h"

class QPDF;

namespace kavro_desktop_lib::pdf::output_check {

// What a writer means its output to be.
struct Expected {
  // The document read; named when it has no pages.
  std::string source;
  // The page count of the output; none: the source's own as qpdf reads it
  // (not compared when qpdf cannot read the source as it lies).
  std::optional<uint64_t> pages;
  // 0-based pages the command draws on: each must be in the output.
  std::vector<uint32_t> drawn_on;
  // Opens an encrypted output (never shown in an error text).
  std::string password;
};

// The check of the file at `path` (qpdf, as it lies, never read whole into
// memory): its page tree's count, once the tree leads to its first and last
// pages. Errors: a KavroError::Pdf saying what the output lacks (a page
// tree, pages, a page drawn on) or that it does not open, and that nothing
// was written.
Status check(const std::string& path, const Expected& expected);

// check() as the verify step of an atomic write.
fs_util::Verify verifier(Expected expected);

// The pages of a document already loaded, or the refusal of one whose
// catalog names no page tree (document_empty, naming `source`), as open_pdf
// refuses it: written out, it would be an empty shell in place of what other
// readers find in the file. qpdf's error for a tree it cannot walk is a
// KavroError::Pdf.
Result<uint64_t> pages_of(QPDF& pdf, const std::string& source);

// The pages the page tree of the file at `path` leads to, whatever counts
// it states (qpdf, with its recovery, reading lazily); a file without a PDF
// header is not_a_pdf, unread.
Result<uint64_t> walked_pages(const std::string& path);

// The same refusal for the file at `path` before another engine reads it
// (qpdf opens it lazily, with its recovery; a file qpdf cannot open at all is
// left to that engine).
Status require_page_tree(const std::string& path);

}  // namespace kavro_desktop_lib::pdf::output_check

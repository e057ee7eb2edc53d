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

// The check of the file at `path` (qpdf, no repair). Errors: the source's
// "Il documento non contiene pagine" (document_empty) for an output without
// pages made from a document without pages; otherwise a KavroError::Pdf
// saying what the output lacks and that nothing was written.
Status check(const std::string& path, const Expected& expected);

// check() as the verify step of an atomic write.
fs_util::Verify verifier(Expected expected);

// The pages of a document already loaded, or the refusal of one without any
// (document_empty, naming `source`), as open_pdf refuses it. qpdf's error
// for a page tree it cannot walk is a KavroError::Pdf.
Result<uint64_t> pages_of(QPDF& pdf, const std::string& source);

}  // namespace kavro_desktop_lib::pdf::output_check

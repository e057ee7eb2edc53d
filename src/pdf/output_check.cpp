/*
 * Reopens a written PDF with qpdf and turns the first mismatch with the writer's expectations into
 * an error. The verifier's callback runs the check on the path it is given; the check counts the
 * output's pages and, when no count was stated, the source's too. Documents already in memory are
 * counted separately, and there zero pages is itself an error.
 */
#include "src/pdf/output_check.h"

#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document.h"

namespace kavro_desktop_lib::pdf::output_check {

namespace {

constexpr const char* kNothingWritten = ": il file non è stato scritto";

// The page count of the file at `path` as qpdf reads it as it lies, without
// reading the file into memory; qpdf's error text otherwise.
Result<uint64_t> pages_in_file(const std::string& path, const std::string& password) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // With recovery off, a damaged cross-reference table throws instead of being rebuilt, so
    // output that needs repair fails.
    pdf.setAttemptRecovery(false);
    pdf.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
    // Zero is a success here, which lets check() tell an empty document from one that does not
    // open.
    if (!document::has_page_tree(pdf)) return uint64_t{0};
    return static_cast<uint64_t>(QPDFPageDocumentHelper(pdf).getAllPages().size());
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

}  // namespace

Result<uint64_t> pages_of(QPDF& pdf, const std::string& source) {
  uint64_t count = 0;
  try {
    if (document::has_page_tree(pdf)) count = QPDFPageDocumentHelper(pdf).getAllPages().size();
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  if (count == 0) return document::no_pages(source);
  return count;
}

Status check(const std::string& path, const Expected& expected) {
  auto found = pages_in_file(path, expected.password);
  if (!found.ok()) return KavroError::pdf("Il risultato non si apre come PDF (" + found.error().message() + ")" + kNothingWritten);
  std::optional<uint64_t> meant = expected.pages;
  if (!meant && !expected.source.empty()) {
    // A source qpdf reads only after repairs has no count of its own here.
    if (auto source = pages_in_file(expected.source, expected.password); source.ok()) meant = source.value();
  }
  const uint64_t got = found.value();
  if (got == 0) {
    // An unknown expected count is treated like zero.
    if (meant.value_or(0) == 0) return document::no_pages(expected.source);
    return KavroError::pdf("Il risultato non contiene pagine" + std::string(kNothingWritten));
  }
  if (meant && got != *meant)
    return KavroError::pdf("Il risultato ha " + std::to_string(got) + " pagine invece di " + std::to_string(*meant) +
                           kNothingWritten);
  // With got = 3, index 2 passes and index 3 fails, reported as page 4.
  for (uint32_t page : expected.drawn_on)
    if (page >= got)
      return KavroError::pdf("Il risultato non ha la pagina " + std::to_string(uint64_t(page) + 1) + kNothingWritten);
  return ok_status();
}

fs_util::Verify verifier(Expected expected) {
  // The callback owns its expectations, so it can outlive the caller's.
  return [expected = std::move(expected)](const std::string& path) { return check(path, expected); };
}

}  // namespace kavro_desktop_lib::pdf::output_check

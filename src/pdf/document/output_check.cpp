#include "src/pdf/document/output_check.h"

#include <exception>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document/document.h"

namespace kavro_desktop_lib::pdf::output_check {

namespace {

constexpr const char* kNothingWritten = ": il file non è stato scritto";

// The page tree's outermost page on one side: down the first (or last) kid
// of each node. A loop or a node without kids leads nowhere. A leaf without
// /Type is a page, as qpdf and other readers take it (producers omit it).
bool reaches_a_page(QPDFObjectHandle node, bool last) {
  for (int depth = 0; depth < 64; ++depth) {
    if (!node.isDictionary()) return false;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) {
      QPDFObjectHandle type = node.getKey("/Type");
      return type.isNull() || type.isNameAndEquals("/Page");
    }
    const int n = kids.getArrayNItems();
    if (n == 0) return false;
    node = kids.getArrayItem(last ? n - 1 : 0);
  }
  return false;
}

// The pages the file at `path` holds, without reading it into memory: the
// count its page tree declares, once its first and last pages are where the
// tree leads (walking every page would cost a writer a third of its time on
// a long document, for what a writer's own tree states). Read as it lies (an
// output of ours needs no repair, and its counts were mended on loading) or,
// for a user's file, with qpdf's recovery. `walk`: the pages the tree leads
// to, whatever its counts state (a user's file may state stale ones).
// no_pages for a file whose catalog names no page tree; qpdf's error text
// otherwise.
Result<uint64_t> pages_in_file(const std::string& path, const std::string& password, bool repair, bool walk) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.setAttemptRecovery(repair);
    pdf.processFile(path.c_str(), password.empty() ? nullptr : password.c_str());
    if (!document::has_page_tree(pdf)) return document::no_pages(path);
    if (walk) return static_cast<uint64_t>(QPDFPageDocumentHelper(pdf).getAllPages().size());
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle count = tree.getKey("/Count");
    if (!count.isInteger() || count.getIntValue() < 0) return KavroError::pdf("albero delle pagine senza /Count");
    const auto pages = static_cast<uint64_t>(count.getIntValue());
    if (pages > 0 && !(reaches_a_page(tree, false) && reaches_a_page(tree, true)))
      return KavroError::pdf("l'albero delle pagine non porta alle sue pagine");
    return pages;
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

}  // namespace

Result<uint64_t> pages_of(QPDF& pdf, const std::string& source) {
  try {
    if (!document::has_page_tree(pdf)) return document::no_pages(source);
    return static_cast<uint64_t>(QPDFPageDocumentHelper(pdf).getAllPages().size());
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

Result<uint64_t> walked_pages(const std::string& path) {
  // What is not a PDF has no tree to walk: never a scan of the whole file.
  if (!document::has_pdf_header(path)) return document::not_a_pdf(path);
  return pages_in_file(path, {}, true, true);
}

Status require_page_tree(const std::string& path) {
  // What is not a PDF is the engine's to answer, without a scan for objects.
  if (!document::has_pdf_header(path)) return ok_status();
  auto pages = pages_in_file(path, {}, true, false);
  if (!pages.ok() && document::is_no_pages(pages.error())) return pages.error();
  return ok_status();
}

Status check(const std::string& path, const Expected& expected) {
  auto found = pages_in_file(path, expected.password, false, false);
  if (!found.ok() && document::is_no_pages(found.error()))
    return KavroError::pdf("Il risultato non ha un albero delle pagine" + std::string(kNothingWritten));
  if (!found.ok()) return KavroError::pdf("Il risultato non si apre come PDF (" + found.error().message() + ")" + kNothingWritten);
  std::optional<uint64_t> meant = expected.pages;
  if (!meant && !expected.source.empty()) {
    // A source qpdf cannot read gives no count to compare with.
    if (auto source = pages_in_file(expected.source, expected.password, true, true); source.ok()) meant = source.value();
  }
  uint64_t got = found.value();
  // A copy of a user's file states the counts it stated: walked, it holds
  // the pages meant.
  if (meant && got != *meant)
    if (auto walked = pages_in_file(path, expected.password, false, true); walked.ok()) got = walked.value();
  if (meant && got != *meant)
    return KavroError::pdf("Il risultato ha " + std::to_string(got) + " pagine invece di " + std::to_string(*meant) +
                           kNothingWritten);
  for (uint32_t page : expected.drawn_on)
    if (page >= got)
      return KavroError::pdf("Il risultato non ha la pagina " + std::to_string(uint64_t(page) + 1) + kNothingWritten);
  return ok_status();
}

fs_util::Verify verifier(Expected expected) {
  return [expected = std::move(expected)](const std::string& path) { return check(path, expected); };
}

}  // namespace kavro_desktop_lib::pdf::output_check

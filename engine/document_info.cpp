/*
 * Reads a document's metadata texts and its bookmark tree through PDFium's raw calls. Both entry
 * points hold the PDFium guard for their whole run, which the walk's helpers rely on, since they
 * take none. The tree is built by mutual recursion: one helper gathers a sibling chain, the other
 * fills one node and asks the first for its descendants. One set of visited handles spans the
 * whole walk and serves both as cycle check and as item counter.
 */
#include "engine/document_info.h"

#include <set>

namespace kavro_pdf_engine::document_info {

using bindings::PdfiumGuard;

namespace {

constexpr uint32_t kMaxOutlineDepth = 256;
constexpr size_t kMaxOutlineItems = 100000;

struct OutlineWalk {
  const Document& doc;
  std::set<FPDF_BOOKMARK> visited;

  // A null parent asks PDFium for the top-level items. Items at level 256 are kept, but their own
  // children come back empty because level 257 fails the test.
  std::vector<OutlineItem> children(FPDF_BOOKMARK parent, uint32_t level) {
    std::vector<OutlineItem> out;
    if (level > kMaxOutlineDepth) return out;
    const auto& api = doc.api();
    for (FPDF_BOOKMARK item = api.FPDFBookmark_GetFirstChild(doc.get(), parent); item;
         item = api.FPDFBookmark_GetNextSibling(doc.get(), item)) {
      // The handle is recorded before descending, so a child that links back to an ancestor is
      // caught. The break ends only this chain and keeps what it gathered; the set never shrinks,
      // so once the item limit is reached every other chain ends here too.
      if (visited.size() >= kMaxOutlineItems || !visited.insert(item).second) break;
      out.push_back(collect(item, level));
    }
    return out;
  }

  OutlineItem collect(FPDF_BOOKMARK item, uint32_t level) {
    const auto& api = doc.api();
    OutlineItem node;
    node.level = level;
    unsigned long len = api.FPDFBookmark_GetTitle(item, nullptr, 0);
    if (len > 0) {
      std::string bytes(len, '\0');
      api.FPDFBookmark_GetTitle(item, bytes.data(), len);
      node.title = utf16le_bytes_to_utf8(bytes).value_or("");
    }
    if (FPDF_DEST dest = api.FPDFBookmark_GetDest(doc.get(), item)) {
      int index = api.FPDFDest_GetDestPageIndex(doc.get(), dest);
      // A negative index means no page was found, and page_index then stays unset.
      if (index >= 0) node.page_index = static_cast<uint32_t>(index);
    }
    node.children = children(item, level + 1);
    return node;
  }
};

}  // namespace

std::optional<std::string> meta_text(const Document& doc, const char* tag) {
  const auto& api = doc.api();
  PdfiumGuard guard;
  // The first call only measures, in bytes with the terminator included; the second fills a buffer
  // of that size.
  unsigned long len = api.FPDF_GetMetaText(doc.get(), tag, nullptr, 0);
  if (len == 0) return std::nullopt;
  std::string bytes(len, '\0');
  api.FPDF_GetMetaText(doc.get(), tag, bytes.data(), len);
  return utf16le_bytes_to_utf8(bytes);
}

std::vector<OutlineItem> read_outline(const Document& doc) {
  PdfiumGuard guard;
  OutlineWalk walk{doc, {}};
  return walk.children(nullptr, 0);
}

}  // namespace kavro_pdf_engine::document_info

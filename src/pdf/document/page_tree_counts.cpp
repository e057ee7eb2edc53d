#include "src/pdf/document/page_tree_counts.h"

#include <optional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace kavro_desktop_lib::pdf::page_tree_counts {

namespace {

constexpr int kDeepest = 64;

// The pages below `node` (a node with /Kids is an inner node, as qpdf walks
// it); with `write`, each inner node's /Count set to them on the way (and
// `changed` set). None past kDeepest.
std::optional<long long> mend_node(QPDFObjectHandle node, int depth, bool write, bool& changed) {
  if (depth > kDeepest) return std::nullopt;
  QPDFObjectHandle kids = node.isDictionary() ? node.getKey("/Kids") : QPDFObjectHandle::newNull();
  if (!kids.isArray()) return 1;
  long long pages = 0;
  for (int i = 0, n = kids.getArrayNItems(); i < n; ++i) {
    auto below = mend_node(kids.getArrayItem(i), depth + 1, write, changed);
    if (!below) return std::nullopt;
    pages += *below;
  }
  QPDFObjectHandle count = node.getKey("/Count");
  if (!count.isInteger() || count.getIntValue() != pages) {
    changed = true;
    if (write) node.replaceKey("/Count", QPDFObjectHandle::newInteger(pages));
  }
  return pages;
}

}  // namespace

bool mend(QPDF& pdf) {
  QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
  if (!tree.isDictionary()) return false;
  const auto walked = QPDFPageDocumentHelper(pdf).getAllPages().size();
  // Counted first: a tree whose pages differ from qpdf's walk keeps its
  // counts (nothing is set from a reading qpdf would not share).
  bool lies = false;
  auto pages = mend_node(tree, 0, false, lies);
  if (!pages || static_cast<size_t>(*pages) != walked || !lies) return false;
  bool changed = false;
  mend_node(tree, 0, true, changed);
  return changed;
}

}  // namespace kavro_desktop_lib::pdf::page_tree_counts

// The /Count of every node of a document's page tree, mended in memory to
// the pages below it. Producers leave stale counts (pages appended without
// the root's count updated, an intermediate node never recounted); written
// out as they lie, other readers show the stated count instead of the pages
// there are, qpdf refuses to add or remove a page, and the output check
// compares the stated count with the pages the writer means.
#pragma once

class QPDF;

namespace kavro_desktop_lib::pdf::page_tree_counts {

// Sets each node's /Count to the pages its /Kids lead to, once qpdf has
// walked the tree (getAllPages: no loops, each page once). A tree deeper
// than readers follow is left as it is. Returns whether a count changed.
bool mend(QPDF& pdf);

}  // namespace kavro_desktop_lib::pdf::page_tree_counts

// What a PDFium document says about itself: document-information texts and
// the outline (bookmarks) as a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/handles.h"

namespace kavro_pdf_engine::document_info {

// FPDF_GetMetaText of `tag` ("Title", "Author", ...) decoded from UTF-16LE
// with trailing NULs removed; nullopt when PDFium reports a length of 0 or
// the bytes are not valid UTF-16. An absent entry may come back as "".
std::optional<std::string> meta_text(const Document& doc, const char* tag);

struct OutlineItem {
  std::string title;                 // "" when the item has none
  std::optional<uint32_t> page_index;  // null when the destination leads nowhere
  uint32_t level = 0;                // 0 for the top level
  std::vector<OutlineItem> children;
};

// The outline in document order. Malformed outlines cannot hang or overflow
// the walk: an item met a second time (a cycle) ends its sibling chain, and
// the walk stops at 256 levels and 100000 items.
std::vector<OutlineItem> read_outline(const Document& doc);

}  // namespace kavro_pdf_engine::document_info

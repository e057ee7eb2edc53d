// Page text for the assistant: the compacted text of a range of pages, which
// the page indexes for its own retrieval. Nothing is kept between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro_desktop_lib::ai {

struct DocumentPagesRequest {
  std::string path;
  std::optional<uint32_t> page_from;  // 0-based, included
  std::optional<uint32_t> page_to;    // 0-based, excluded
};

// (start, end) within [0, count]: `from` cut to the count, `to` cut to the
// count and never below start.
std::pair<uint32_t, uint32_t> page_range(uint32_t count, std::optional<uint32_t> from, std::optional<uint32_t> to);

// Lines (LF or CR LF) trimmed of white space, the blank ones dropped, joined
// by single line feeds.
std::string compact_text(std::string_view text);

}  // namespace kavro_desktop_lib::ai

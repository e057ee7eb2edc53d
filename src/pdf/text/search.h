// Document search (search_pdf: hits with snippets, at most 200) and the
// highlight rectangles of one page (get_search_rects), in the substring,
// whole-word and regular-expression modes of text_search.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::text {

inline constexpr size_t kMaxSearchResults = 200;

struct SearchResult {
  uint32_t page_index = 0;
  std::string snippet;     // the page text around the hit, as read
  size_t match_start = 0;  // bytes into the snippet's UTF-8
  size_t match_len = 0;
};
nlohmann::json to_json(const SearchResult& r);

// Display points (page_geometry.h): the page as shown, /Rotate and the
// visible box applied, origin at its lower left, y up.
struct TextRect {
  float left = 0, top = 0, right = 0, bottom = 0;
};
nlohmann::json to_json(const TextRect& r);

// Pages in order, hits of a page by their start; stops at 200 hits. A blank
// query answers nothing without opening the file.
Result<std::vector<SearchResult>> search_pdf(const std::string& path, const std::string& query, const std::string& mode);

// One rectangle per hit on the page (hits never overlap; no limit).
Result<std::vector<TextRect>> get_search_rects(const std::string& path, uint32_t page_index, const std::string& query,
                                               const std::string& mode);

}  // namespace kavro_desktop_lib::pdf::text

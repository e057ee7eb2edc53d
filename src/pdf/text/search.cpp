/*
 * Searches a document's text and answers hits with snippets, or the rectangles to highlight on one
 * page. The document search exists twice: search_pdf reads the pages itself, while the command
 * route takes them from the engine pool, and both feed PageMatcher, so a page gives the same hits
 * either way. The rectangles take a separate path: they match over single characters rather than
 * bytes, because each hit has to be traced back to PDFium's character boxes.
 */
#include "src/pdf/text/search.h"

#include <cmath>
#include <map>

#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/path_guard.h"
#include "src/pdf/pages/render.h"
#include "src/pdf/text/page_texts.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/text/text_blocks.h"
#include "src/pdf/text/text_search.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

using kavro_pdf_engine::bindings::PdfiumGuard;
using detail::Pdfium;
namespace papi = kavro_pdf_engine::pdfium_api;

// The hits of one page's text, appended until the result cap.
class PageMatcher {
 public:
  PageMatcher(const std::string& query, const std::string& mode)
      : lower_query_(to_lower_full(query)), matcher_(query, lower_query_, mode) {}

  // The cap is tested on the vector passed in. search_pdf shares one vector across pages, so
  // earlier hits count; the route passes a fresh one per page and caps the total itself.
  void add(uint32_t index, const std::string& text, std::vector<SearchResult>& results) const {
    const bool regex = matcher_.regex();
    // A regular expression runs on the text as read, so the lower-cased copy is left empty for it.
    // Lower-casing can change the byte length of a character, which is why the other modes'
    // offsets must be mapped back before the snippet is cut.
    const std::string lower = regex ? std::string() : to_lower_full(text);
    for (ByteMatch m : matcher_.find(text, lower)) {
      if (results.size() >= kMaxSearchResults) break;
      // Hits of the case-blind modes are offsets into the lower-cased text.
      if (!regex) m = map_lower_to_original(text, lower, m);
      auto sb = snippet_bounds(text, m.start, m.length);
      // The start is rebased onto the snippet: a hit at byte 120 with a snippet from byte 80 is
      // stored as 40.
      results.push_back(SearchResult{index, text.substr(sb.from, sb.to - sb.from), m.start - sb.from, m.length});
    }
  }

 private:
  // Must stay declared before matcher_: members are initialised in declaration order, and the
  // matcher's constructor takes this string.
  std::string lower_query_;
  ByteMatcher matcher_;
};

}  // namespace

nlohmann::json to_json(const SearchResult& r) {
  return {{"page_index", r.page_index}, {"snippet", r.snippet}, {"match_start", r.match_start}, {"match_len", r.match_len}};
}

nlohmann::json to_json(const TextRect& r) {
  return {{"left", render::f32_json(r.left)}, {"top", render::f32_json(r.top)}, {"right", render::f32_json(r.right)}, {"bottom", render::f32_json(r.bottom)}};
}

Result<std::vector<SearchResult>> search_pdf(const std::string& path, const std::string& query, const std::string& mode) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(path));
  std::vector<SearchResult> results;
  // Tested after the path, so a refused path is an error even when the query is blank.
  if (is_blank(query)) return results;
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return detail::pdfium_unavailable();
  auto doc = kavro_pdf_engine::Document::open_file(*api, canonical);
  if (!doc) return detail::pdf_error(doc.error());

  const PageMatcher matcher(query, mode);
  const int pages = doc->page_count();
  for (int i = 0; i < pages && results.size() < kMaxSearchResults; ++i) {
    auto text = page_text(*api, doc.value(), i);
    // A page whose text cannot be read is passed over and the search goes on with the next one.
    if (text) matcher.add(static_cast<uint32_t>(i), *text, results);
  }
  return results;
}

Result<std::vector<TextRect>> get_search_rects(const std::string& path, uint32_t page_index, const std::string& query,
                                               const std::string& mode) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(path));
  std::vector<TextRect> rects;
  if (is_blank(query)) return rects;
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return detail::pdfium_unavailable();
  // Taken before the document is opened. Locals are destroyed in reverse order, so the page
  // handles in `open` are released while the lock is still held.
  PdfiumGuard guard;
  KAVRO_TRY(auto open, detail::open_text_page(*api, canonical, page_index));
  const papi::FPDF_TEXTPAGE tp = open.text.get();
  const page_geometry::PageFrame frame = detail::page_frame(*api, open.page.get());

  // PDFium answers -1 on failure; the loop then runs no turn and the result is empty.
  const int count = api->FPDFText_CountChars(tp);
  std::u32string chars, lower;
  // Position in `chars` to PDFium's character index. The two drift apart once a code is skipped:
  // with an invalid code at index 2 of 5, the map is 0, 1, 3, 4, and a hit starting at 2 reads the
  // box of character 3.
  std::vector<int> index_map;
  for (int k = 0; k < count; ++k) {
    unsigned int code = api->FPDFText_GetUnicode(tp, k);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
    chars.push_back(static_cast<char32_t>(code));
    // One code is pushed for each character, so `lower`, `chars` and `index_map` keep equal
    // lengths and a hit's positions hold in all three.
    lower.push_back(lower_first(static_cast<char32_t>(code)));
    index_map.push_back(k);
  }
  const std::u32string lower_query = utf8_to_u32(to_lower_full(query));
  for (const CharHit& hit : find_char_hits(chars, lower, query, lower_query, search_mode_of(mode))) {
    if (hit.count == 0) continue;
    bool any = false;
    // Starts inside out (left and bottom at +infinity, right and top at -infinity), so the first
    // box read sets all four edges. A hit that runs over two lines gets one rectangle around both.
    TextRect r{INFINITY, -INFINITY, -INFINITY, INFINITY};
    for (size_t j = hit.start; j < hit.start + hit.count && j < index_map.size(); ++j) {
      double l, rr, b, t;
      // PDFium's order is left, right, bottom, top. A character without a box is left out of the
      // union, and a hit with no box at all gives no rectangle, so there can be fewer rectangles
      // than hits.
      if (!api->FPDFText_GetCharBox(tp, index_map[j], &l, &rr, &b, &t)) continue;
      float fl = static_cast<float>(l), fr = static_cast<float>(rr), fb = static_cast<float>(b), ft = static_cast<float>(t);
      if (fl > fr) std::swap(fl, fr);
      if (fb > ft) std::swap(fb, ft);
      // fmin/fmax: a NaN never replaces a number.
      r.left = std::fmin(r.left, fl);
      r.right = std::fmax(r.right, fr);
      r.bottom = std::fmin(r.bottom, fb);
      r.top = std::fmax(r.top, ft);
      any = true;
    }
    if (!any) continue;
    // Answered in display points, like get_page_dimensions.
    const detail::Box shown = detail::to_display(frame, detail::Box{r.left, r.bottom, r.right, r.top});
    rects.push_back(TextRect{shown.left, shown.top, shown.right, shown.bottom});
  }
  return rects;
}

namespace {

using commands::Args;
using commands::Reply;
using commands::Supplied;
using nlohmann::json;
namespace pool = engine_pool;

// search_pdf with the pages read by the engine helpers, in order, until the
// result cap is reached, and kept in the application's page-text cache while
// the file stays the same.
KAVRO_COMMAND_ROUTE(search_pdf, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                    const Supplied&) -> std::optional<Reply> {
  // Without a shared pool or a payload value the route gives no reply of its own.
  if (!pool::shared() || !payload.value) return std::nullopt;
  std::string surface_error;
  auto a = commands::decode_args(entry, payload, &surface_error);
  if (!a.ok()) return Reply{false, json(surface_error)};
  auto canonical = path_guard::validate_read_path(a->text("path"));
  if (!canonical.ok()) return Reply{false, canonical.error().to_json()};
  const std::string& query = a->text("query");
  if (is_blank(query)) return Reply{true, json::array()};
  const PageMatcher matcher(query, a->text("mode"));

  // Each page's hits, up to the cap; enough once the pages taken hold the
  // cap's worth, since the pages taken are always the first ones.
  std::map<uint32_t, std::vector<SearchResult>> by_page;
  // Counts hits over all pages taken and may pass the cap, as each page is capped alone: 150 hits
  // and then 120 make 270, and the final loop keeps only 50 of the second page.
  size_t found = 0;
  auto read = page_texts_in_order(canonical.value(), [&](uint32_t index, const std::optional<std::string>& text) {
    // The callback's answer says whether more pages are wanted. An unreadable page adds nothing
    // and does not end the search.
    if (!text) return found < kMaxSearchResults;
    std::vector<SearchResult> hits;
    matcher.add(index, *text, hits);
    found += hits.size();
    if (!hits.empty()) by_page.emplace(index, std::move(hits));
    return found < kMaxSearchResults;
  });
  // Two outcomes are kept apart: no result at all gives no reply, while a failed read is answered
  // with its error.
  if (!read) return std::nullopt;
  if (!read->ok()) return read->error();
  std::vector<SearchResult> results;
  // The map iterates by page index, so the hits come out in page order.
  for (auto& [index, hits] : by_page)
    for (auto& hit : hits)
      if (results.size() < kMaxSearchResults) results.push_back(std::move(hit));
  json out = json::array();
  for (const auto& r : results) out.push_back(to_json(r));
  return Reply{true, std::move(out)};
});

KAVRO_SPREAD_ENGINE_COMMAND(search_pdf);

KAVRO_COMMAND(search_pdf, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto results, search_pdf(a.text("path"), a.text("query"), a.text("mode")));
  json out = json::array();
  for (const auto& r : results) out.push_back(to_json(r));
  return out;
});

KAVRO_COMMAND(get_search_rects, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto rects, get_search_rects(a.text("path"), a.u32("pageIndex"), a.text("query"), a.text("mode")));
  json out = json::array();
  for (const auto& r : rects) out.push_back(to_json(r));
  return out;
});
KAVRO_HELPER_COMMAND(get_search_rects);

}  // namespace

}  // namespace kavro_desktop_lib::pdf::text

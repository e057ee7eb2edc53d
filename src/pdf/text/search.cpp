#include "src/pdf/text/search.h"

#include <cmath>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/render.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/text/text_blocks.h"
#include "src/pdf/text/text_search.h"
#include "src/pdf/text/unicode_text.h"
#include "src/pdf/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

using kavro_pdf_engine::bindings::PdfiumGuard;
using detail::Pdfium;
namespace papi = kavro_pdf_engine::pdfium_api;

// The page's text, or nothing when the page or its text cannot be loaded.
std::optional<std::string> page_text(const Pdfium& api, const kavro_pdf_engine::Document& doc, int index) {
  PdfiumGuard guard;
  auto page = doc.load_page(index);
  if (!page) return std::nullopt;
  auto tp = kavro_pdf_engine::TextPage::load(page.value());
  if (!tp) return std::nullopt;
  auto r = detail::page_text_rect(api, page->get(), tp->get());
  return detail::bounded_text(api, tp->get(), r.left, r.top, r.right, r.bottom);
}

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
  if (is_blank(query)) return results;
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return detail::pdfium_unavailable();
  auto doc = kavro_pdf_engine::Document::open_file(*api, canonical);
  if (!doc) return detail::pdf_error(doc.error());

  const std::string lower_query = to_lower_full(query);
  const ByteMatcher matcher(query, lower_query, mode);
  const bool regex = matcher.regex();
  const int pages = doc->page_count();
  for (int i = 0; i < pages && results.size() < kMaxSearchResults; ++i) {
    auto text = page_text(*api, doc.value(), i);
    if (!text) continue;
    const std::string lower = regex ? std::string() : to_lower_full(*text);
    for (ByteMatch m : matcher.find(*text, lower)) {
      if (results.size() >= kMaxSearchResults) break;
      // Hits of the case-blind modes are offsets into the lower-cased text.
      if (!regex) m = map_lower_to_original(*text, lower, m);
      auto sb = snippet_bounds(*text, m.start, m.length);
      results.push_back(SearchResult{static_cast<uint32_t>(i), text->substr(sb.from, sb.to - sb.from), m.start - sb.from, m.length});
    }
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
  PdfiumGuard guard;
  KAVRO_TRY(auto open, detail::open_text_page(*api, canonical, page_index));
  const papi::FPDF_TEXTPAGE tp = open.text.get();

  const int count = api->FPDFText_CountChars(tp);
  std::u32string chars, lower;
  std::vector<int> index_map;
  for (int k = 0; k < count; ++k) {
    unsigned int code = api->FPDFText_GetUnicode(tp, k);
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
    chars.push_back(static_cast<char32_t>(code));
    lower.push_back(lower_first(static_cast<char32_t>(code)));
    index_map.push_back(k);
  }
  const std::u32string lower_query = utf8_to_u32(to_lower_full(query));
  for (const CharHit& hit : find_char_hits(chars, lower, query, lower_query, search_mode_of(mode))) {
    if (hit.count == 0) continue;
    bool any = false;
    TextRect r{INFINITY, -INFINITY, -INFINITY, INFINITY};
    for (size_t j = hit.start; j < hit.start + hit.count && j < index_map.size(); ++j) {
      double l, rr, b, t;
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
    if (any) rects.push_back(r);
  }
  return rects;
}

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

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

}  // namespace

}  // namespace kavro_desktop_lib::pdf::text

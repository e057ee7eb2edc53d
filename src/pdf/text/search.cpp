#include "src/pdf/text/search.h"

#include <cmath>
#include <future>

#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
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

// The hits of one page's text, appended until the result cap.
class PageMatcher {
 public:
  PageMatcher(const std::string& query, const std::string& mode)
      : lower_query_(to_lower_full(query)), matcher_(query, lower_query_, mode) {}

  void add(uint32_t index, const std::string& text, std::vector<SearchResult>& results) const {
    const bool regex = matcher_.regex();
    const std::string lower = regex ? std::string() : to_lower_full(text);
    for (ByteMatch m : matcher_.find(text, lower)) {
      if (results.size() >= kMaxSearchResults) break;
      // Hits of the case-blind modes are offsets into the lower-cased text.
      if (!regex) m = map_lower_to_original(text, lower, m);
      auto sb = snippet_bounds(text, m.start, m.length);
      results.push_back(SearchResult{index, text.substr(sb.from, sb.to - sb.from), m.start - sb.from, m.length});
    }
  }

 private:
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
  if (is_blank(query)) return results;
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return detail::pdfium_unavailable();
  auto doc = kavro_pdf_engine::Document::open_file(*api, canonical);
  if (!doc) return detail::pdf_error(doc.error());

  const PageMatcher matcher(query, mode);
  const int pages = doc->page_count();
  for (int i = 0; i < pages && results.size() < kMaxSearchResults; ++i) {
    auto text = page_text(*api, doc.value(), i);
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
using commands::Reply;
using commands::Supplied;
using nlohmann::json;
namespace pool = engine_pool;

// Page texts on the channel: per page a u32 length (little-endian; all ones
// for a page without text) and the UTF-8 bytes.
constexpr uint32_t kNoText = 0xFFFFFFFFu;

void append_texts(std::string& out, const pool::PageTexts& texts) {
  for (const auto& t : texts) {
    uint32_t n = t ? static_cast<uint32_t>(t->size()) : kNoText;
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((n >> (8 * k)) & 0xFF));
    if (t) out += *t;
  }
}

std::optional<pool::PageTexts> read_texts(const std::string& in) {
  pool::PageTexts texts;
  size_t at = 0;
  while (at < in.size()) {
    if (in.size() - at < 4) return std::nullopt;
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + k])) << (8 * k);
    at += 4;
    if (n == kNoText) {
      texts.emplace_back();
      continue;
    }
    if (in.size() - at < n) return std::nullopt;
    texts.emplace_back(in.substr(at, n));
    at += n;
  }
  return texts;
}

// The page count and the texts of the pages whose index is `part` modulo
// `parts`: one such job per helper reads the whole document in one round with
// the work evenly spread, and needs no page count beforehand.
KAVRO_HELPER_OP(page_texts, [](const json& job, const std::string&) -> pool::Frame {
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return pool::error_frame(detail::pdfium_unavailable());
  auto doc = kavro_pdf_engine::Document::open_file(*api, job.at("path").get<std::string>());
  if (!doc) return pool::error_frame(detail::pdf_error(doc.error()));
  const int pages = doc->page_count();
  const int parts = std::max(job.at("parts").get<int>(), 1);
  pool::PageTexts texts;
  for (int i = std::max(job.at("part").get<int>(), 0); i < pages; i += parts) texts.push_back(page_text(*api, doc.value(), i));
  std::string bytes;
  append_texts(bytes, texts);
  return pool::ok_frame(json{{"pages", pages}}, std::move(bytes));
});

// Every page's text of `path`, read by all the helpers at once; the reply to
// answer as it is when a helper fails. Shares of different page counts (the
// file was replaced while they were read) answer the helper error, which asks
// to try again.
kavro_pdf_engine::Expected<std::shared_ptr<const pool::PageTexts>, Reply> read_all_texts(pool::Pool& p,
                                                                                        const std::string& path) {
  const int parts = static_cast<int>(p.settings().helpers);
  std::vector<std::future<std::optional<pool::Frame>>> jobs;
  for (int part = 0; part < parts; ++part)
    jobs.push_back(std::async(std::launch::async, [&path, part, parts] {
      return pool::run_job("page_texts", json{{"path", path}, {"part", part}, {"parts", parts}});
    }));
  std::vector<pool::PageTexts> shares;
  std::optional<Reply> failed;
  int pages = -1;
  for (auto& job : jobs) {
    auto answer = job.get();
    Reply r = pool::reply_of(*answer);
    auto texts = r.ok ? read_texts(answer->bytes) : std::nullopt;
    const int count = r.ok ? r.value.value("pages", -1) : -1;
    // Every share holds the pages its page count calls for.
    if (r.ok && (!texts || count < 0 || (pages >= 0 && count != pages) ||
                 texts->size() != static_cast<size_t>((count - static_cast<int>(shares.size()) + parts - 1) / parts)))
      r = Reply{false, KavroError::pdf(pool::kHelperCrashedText).to_json()};
    if (!r.ok) {
      if (!failed) failed = std::move(r);
      shares.emplace_back();
      continue;
    }
    pages = count;
    shares.push_back(std::move(*texts));
  }
  if (failed) return *failed;
  auto all = std::make_shared<pool::PageTexts>();
  all->reserve(static_cast<size_t>(std::max(pages, 0)));
  for (int i = 0; i < pages; ++i) all->push_back(std::move(shares[i % parts][i / parts]));
  return std::shared_ptr<const pool::PageTexts>(std::move(all));
}

// search_pdf with the pages read by the engine helpers and kept in the
// application's page-text cache while the file stays the same.
KAVRO_COMMAND_ROUTE(search_pdf, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                    const Supplied&) -> std::optional<Reply> {
  pool::Pool* p = pool::shared();
  if (!p || !payload.value) return std::nullopt;
  std::string surface_error;
  auto a = commands::decode_args(entry, payload, &surface_error);
  if (!a.ok()) return Reply{false, json(surface_error)};
  auto canonical = path_guard::validate_read_path(a->text("path"));
  if (!canonical.ok()) return Reply{false, canonical.error().to_json()};
  const std::string& query = a->text("query");
  if (is_blank(query)) return Reply{true, json::array()};
  const PageMatcher matcher(query, a->text("mode"));

  const auto before = pool::identify(canonical.value());
  std::shared_ptr<const pool::PageTexts> texts = before ? p->text_cache().find(*before) : nullptr;
  if (!texts) {
    auto read = read_all_texts(*p, canonical.value());
    if (!read.ok()) return read.error();
    texts = read.value();
    // Kept only when the file is the one that was read from start to end.
    if (before && pool::identify(canonical.value()) == before) p->text_cache().put(*before, texts);
  }
  std::vector<SearchResult> results;
  for (size_t i = 0; i < texts->size() && results.size() < kMaxSearchResults; ++i)
    if ((*texts)[i]) matcher.add(static_cast<uint32_t>(i), *(*texts)[i], results);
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

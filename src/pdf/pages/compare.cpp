#include "src/pdf/pages/compare.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "engine/handles.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/path_guard.h"
#include "src/pdf/document/document.h"
#include "src/pdf/pages/render.h"
#include "src/util/base64.h"
#include "src/util/json_order.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::compare {

namespace {

namespace engine = kavro_pdf_engine;
using nlohmann::json;

constexpr const char* kLogTarget = "kavro::compare";

// Helpers a comparison runs on. Each one started costs its own start, font
// scan and opening of both documents, about what one page pair costs; with
// at most kMaxComparedPages pairs, more helpers would add more CPU than they
// take off the clock.
constexpr unsigned kCompareHelpers = 3;

struct PageImage {
  std::string png;
  uint32_t width = 0, height = 0;
};

uint64_t file_size(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string megabytes(uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

void progress(AppHandle& app, uint32_t current, uint32_t total, const std::string& phase) {
  try {
    app.emit("compare-progress", json{{"current", current}, {"phase", phase}, {"remaining_secs", 0}, {"total", total}});
  } catch (...) {
    // A lost progress event never fails the comparison.
  }
}

PageImage blank_like(const std::vector<PageImage>& list, size_t at) {
  if (at < list.size()) return {create_blank_png(list[at].width, list[at].height), list[at].width, list[at].height};
  return {create_blank_png(400, 560), 400, 560};
}

// One compared document: open in this process, or, with engine helpers,
// opened by a helper for each page it renders.
class Pages {
 public:
  static engine::Expected<Pages, std::string> open(const engine::bindings::Pdfium& api, const std::string& path) {
    if (auto count = render::page_count_in_helper(path)) {
      if (!count->ok()) return count->error();
      return Pages(path, count->value(), std::nullopt);
    }
    auto doc = engine::Document::open_file(api, path);
    if (!doc.ok()) return doc.error().text;
    const int count = doc->page_count();
    return Pages(path, count, std::move(doc).value());
  }

  uint32_t count() const { return static_cast<uint32_t>(std::max(count_, 0)); }
  bool in_helpers() const { return !doc_; }
  const std::string& path() const { return path_; }

  engine::Expected<render::InlinePng, std::string> render(uint32_t index, float scale) const {
    if (doc_) return render::render_page_inline(*doc_, index, scale);
    auto png = render::render_page_inline_in_helper(path_, index, scale);
    // Without a pool now (it is removed only as the application ends).
    if (!png) return std::string(engine_pool::kHelperCrashedText);
    return std::move(*png);
  }

 private:
  Pages(std::string path, int count, std::optional<engine::Document> doc)
      : path_(std::move(path)), count_(count), doc_(std::move(doc)) {}
  std::string path_;
  int count_;
  std::optional<engine::Document> doc_;
};

using Rendered = engine::Expected<render::InlinePng, std::string>;

// Pages 0..count-1 of `doc`: on the comparison's helpers when the document is
// open in them, one after the other otherwise. `started(i)` is told, in
// page order, before page i's render as the in-process loop tells it (with
// helpers: once every page before it is done).
std::vector<Rendered> render_pages(const Pages& doc, uint32_t count, float scale,
                                   const std::function<void(uint32_t)>& started) {
  std::vector<Rendered> out(count, Rendered(std::string()));
  if (!doc.in_helpers()) {
    for (uint32_t i = 0; i < count; ++i) {
      started(i);
      out[i] = doc.render(i, scale);
    }
    return out;
  }
  std::mutex mutex;
  std::vector<bool> done(count, false);
  uint32_t told = 0;
  if (count > 0) started(told++);
  engine_pool::spread_jobs(
      count, [&](uint32_t i) { return render::page_inline_job(doc.path(), i, scale); },
      [&](uint32_t i, engine_pool::Frame& answer) {
        Rendered r = render::page_inline_of(answer);
        std::lock_guard lock(mutex);
        out[i] = std::move(r);
        done[i] = true;
        while (told < count && done[told - 1]) started(told++);
        return true;
      },
      kCompareHelpers);
  return out;
}

// A page that cannot be rendered (a damaged page, a helper that ended) is
// no blank page: that would be reported as a difference found.
Result<PageImage> compared_page(Rendered rendered, const char* which, uint32_t index) {
  if (!rendered.ok())
    return KavroError::pdf("Confronto non riuscito: impossibile visualizzare la pagina " + std::to_string(index + 1) +
                           " del PDF " + which + ": " + rendered.error());
  return PageImage{std::move(rendered->png), rendered->width, rendered->height};
}

Status append_compared(std::vector<Rendered>& pages, const char* which, std::vector<PageImage>& list) {
  for (uint32_t i = 0; i < pages.size(); ++i) {
    KAVRO_TRY(PageImage page, compared_page(std::move(pages[i]), which, i));
    list.push_back(std::move(page));
  }
  return ok_status();
}

// One page's difference, or the text of the PNG that cannot be decoded.
engine::Expected<DiffImage, std::string> diff_pages(const std::string& png_a, const std::string& png_b) {
  auto a = decode_png_to_rgba(png_a);
  if (!a.ok()) return a.error();
  auto b = decode_png_to_rgba(png_b);
  if (!b.ok()) return b.error();
  return compute_diff_image(a.value(), b.value());
}

// The bytes are A's PNG ("a" bytes long) then B's. Answers the percentage
// with the overlay's PNG, or {"error": text}.
KAVRO_HELPER_OP(page_diff, [](const json& job, const std::string& bytes) -> engine_pool::Frame {
  const size_t a = std::min<size_t>(job.at("a").get<size_t>(), bytes.size());
  auto diff = diff_pages(bytes.substr(0, a), bytes.substr(a));
  if (!diff.ok()) return engine_pool::ok_frame(json{{"error", diff.error()}});
  return engine_pool::ok_frame(json{{"percentage", diff->percentage}}, std::move(diff->png));
});

// The differences of the first n pages: on the comparison's helpers when a
// pool is installed (a page whose helper fails is diffed here), one after
// the other otherwise.
std::vector<engine::Expected<DiffImage, std::string>> diff_all(const std::vector<PageImage>& list_a,
                                                                const std::vector<PageImage>& list_b, uint32_t n) {
  std::vector<engine::Expected<DiffImage, std::string>> out(n, DiffImage{});
  std::vector<char> done(n, 0);  // written from several threads: not vector<bool>
  engine_pool::spread_jobs(
      n,
      [&](uint32_t j) {
        return engine_pool::HelperJob{"page_diff", json{{"a", list_a[j].png.size()}}, list_a[j].png + list_b[j].png};
      },
      [&](uint32_t j, engine_pool::Frame& answer) {
        auto reply = engine_pool::reply_of(answer);
        if (!reply.ok) return true;
        if (reply.value.contains("error")) out[j] = reply.value.value("error", std::string());
        else out[j] = DiffImage{std::move(answer.bytes), reply.value.value("percentage", 0.0)};
        done[j] = 1;
        return true;
      },
      kCompareHelpers);
  for (uint32_t j = 0; j < n; ++j)
    if (!done[j]) out[j] = diff_pages(list_a[j].png, list_b[j].png);
  return out;
}

}  // namespace

KAVRO_FIELD_ORDER(PageDiff, "page", "image_a", "image_b", "diff_image", "diff_percentage");

json CompareResult::to_json() const {
  json diffs_json = json::array();
  for (const auto& d : diffs) {
    json j = json::object();
    j["page"] = d.page;
    j["image_a"] = d.image_a;
    j["image_b"] = d.image_b;
    j["diff_image"] = d.diff_image;
    j["diff_percentage"] = d.diff_percentage;
    diffs_json.push_back(std::move(j));
  }
  json j = json::object();
  j["total_pages_a"] = total_pages_a;
  j["total_pages_b"] = total_pages_b;
  j["diffs"] = std::move(diffs_json);
  return j;
}

float compare_scale(uint64_t total) {
  if (total <= 5'242'880) return 0.5f;
  if (total <= 20'971'520) return 0.35f;
  return 0.25f;
}

std::string create_blank_png(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) {
    logging::error(kLogTarget, "Failed to encode blank PNG: invalid size {}x{}", width, height);
    return {};
  }
  std::string white(static_cast<size_t>(width) * height * 4, '\xff');
  auto png = engine::png::encode_rgba(reinterpret_cast<const uint8_t*>(white.data()), width, height, size_t(width) * 4);
  if (!png.ok()) {
    logging::error(kLogTarget, "Failed to encode blank PNG: {}", png.error().text);
    return {};
  }
  return std::move(png).value();
}

engine::Expected<RgbaImage, std::string> decode_png_to_rgba(const std::string& bytes) {
  auto decoded = engine::png::decode_rgba(bytes);
  if (!decoded.ok()) return decoded.error().text;
  return std::move(decoded).value();
}

DiffImage compute_diff_image(const RgbaImage& a, const RgbaImage& b) {
  const uint32_t w = std::min(a.width, b.width), h = std::min(a.height, b.height);
  std::string overlay(static_cast<size_t>(w) * h * 4, '\0');
  uint64_t changed = 0;
  auto* out = reinterpret_cast<uint8_t*>(overlay.data());
  for (uint32_t y = 0; y < h; ++y) {
    const auto* pa = reinterpret_cast<const uint8_t*>(a.pixels.data()) + size_t(y) * a.width * 4;
    const auto* pb = reinterpret_cast<const uint8_t*>(b.pixels.data()) + size_t(y) * b.width * 4;
    uint8_t* po = out + size_t(y) * w * 4;
    for (uint32_t x = 0; x < w; ++x, pa += 4, pb += 4, po += 4) {
      int dist = std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]);
      if (dist < 31) {
        po[0] = static_cast<uint8_t>(std::min(pa[0] + 30, 240));
        po[1] = static_cast<uint8_t>(std::min(pa[1] + 30, 240));
        po[2] = static_cast<uint8_t>(std::min(pa[2] + 30, 240));
        po[3] = 100;
      } else {
        po[0] = 220, po[1] = 38, po[2] = 38, po[3] = 180;
        ++changed;
      }
    }
  }
  DiffImage d;
  uint64_t area = uint64_t(w) * h;
  d.percentage = area == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(area) * 100.0;
  auto png = engine::png::encode_rgba(out, w, h, size_t(w) * 4);
  if (png.ok()) d.png = std::move(png).value();
  else logging::error(kLogTarget, "Failed to encode diff PNG: {}", png.error().text);
  return d;
}

Result<CompareResult> compare_pdfs(const std::string& path_a_text, const std::string& path_b_text, AppHandle& app) {
  KAVRO_TRY(std::string path_a, path_guard::validate_read_path(path_a_text));
  KAVRO_TRY(std::string path_b, path_guard::validate_read_path(path_b_text));
  const uint64_t size_a = file_size(path_a), size_b = file_size(path_b);
  if (size_a > kMaxCompareFileBytes || size_b > kMaxCompareFileBytes)
    return KavroError::pdf("PDF troppo grande per il confronto (max 50 MB). A: " + megabytes(size_a) +
                           " MB, B: " + megabytes(size_b) + " MB");
  const float scale = compare_scale(size_a + size_b);

  progress(app, 0, 1, "Apertura PDF A…");
  KAVRO_TRY(const auto* api, document::require_pdfium());

  CompareResult result;
  std::vector<PageImage> list_a, list_b;
  uint32_t n_a = 0;
  {
    auto doc = Pages::open(*api, path_a);
    if (!doc.ok()) return KavroError::pdf("Errore apertura PDF A: " + doc.error());
    result.total_pages_a = doc->count();
    n_a = std::min(result.total_pages_a, kMaxComparedPages);
    auto pages = render_pages(doc.value(), n_a, scale, [&](uint32_t i) {
      progress(app, i + 1, 2 * n_a, "PDF A — pagina " + std::to_string(i + 1) + "/" + std::to_string(n_a));
    });
    KAVRO_CHECK(append_compared(pages, "A", list_a));
  }
  progress(app, n_a, 2 * n_a, "Apertura PDF B…");
  uint32_t n = 0;
  {
    auto doc = Pages::open(*api, path_b);
    if (!doc.ok()) return KavroError::pdf("Errore apertura PDF B: " + doc.error());
    result.total_pages_b = doc->count();
    n = std::max(n_a, std::min(result.total_pages_b, kMaxComparedPages));
    // Pages past B's end are blanks the size of A's.
    const uint32_t rendered = std::min(n, result.total_pages_b);
    auto tell = [&](uint32_t i) {
      progress(app, n + i + 1, 2 * n, "PDF B — pagina " + std::to_string(i + 1) + "/" + std::to_string(n));
    };
    auto pages = render_pages(doc.value(), rendered, scale, tell);
    KAVRO_CHECK(append_compared(pages, "B", list_b));
    for (uint32_t i = rendered; i < n; ++i) {
      tell(i);
      list_b.push_back(blank_like(list_a, i));
    }
  }
  while (list_a.size() < n) list_a.push_back(blank_like(list_b, list_a.size()));
  progress(app, 2 * n, 2 * n, "Calcolo differenze…");

  auto diffs = diff_all(list_a, list_b, n);
  for (uint32_t j = 0; j < n; ++j) {
    if (!diffs[j].ok()) return KavroError::pdf("Decodifica fallita: " + diffs[j].error());
    DiffImage& diff = diffs[j].value();
    PageDiff d;
    d.page = j;
    d.image_a = base64::encode(list_a[j].png);
    d.image_b = base64::encode(list_b[j].png);
    d.diff_image = base64::encode(diff.png);
    d.diff_percentage = diff.percentage;
    result.diffs.push_back(std::move(d));
    list_a[j].png.clear();
    list_b[j].png.clear();
  }
  return result;
}

namespace {

using commands::Args;
using commands::Supplied;

// Its renders and differences run on a few helpers at once.
KAVRO_SPREAD_ENGINE_COMMAND_ON(compare_pdfs, kCompareHelpers);

KAVRO_COMMAND(compare_pdfs, [](const Args& a, const Supplied& s) -> Result<json> {
  KAVRO_TRY(CompareResult r, compare_pdfs(a.text("pathA"), a.text("pathB"), s.app));
  return r.to_json();
});

}  // namespace

}  // namespace kavro_desktop_lib::pdf::compare

/*
 * Turns one PDF page into positioned text blocks, the text object nearest a point, or plain text,
 * and offers each as a command. Blocks take two passes over an open text page: glyphs are measured
 * first, then PDFium's text rectangles become runs that borrow colour, font, baseline and size
 * from the glyphs inside them. The runs are merged in user space, and only the finished boxes are
 * turned into display points. The point lookup starts the other way, bringing the point into user
 * space to compare it with page objects. Each reader checks its path before it opens the page and
 * holds PdfiumGuard while engine handles are open.
 */
#include "src/pdf/text/text_read.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/encoding/unicode_text.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

using kavro_pdf_engine::bindings::PdfiumGuard;
using detail::Pdfium;
namespace papi = kavro_pdf_engine::pdfium_api;

// The slack absorbs rounding: with right = 100 a centre at 100.005 still counts. A NaN centre
// fails the comparisons and so lies outside.
bool inside(const Glifo& g, float left, float right, float bottom, float top) {
  return left - 0.01f <= g.center_x && g.center_x <= right + 0.01f && bottom - 0.01f <= g.center_y &&
         g.center_y <= top + 0.01f;
}

// misure_dei_glifi over the glyphs listed in `candidates` (ascending glyph
// order): those not listed are known to be outside.
std::optional<MisureRun> misure_of(const std::vector<Glifo>& glyphs, const std::vector<size_t>& candidates, float left,
                                   float right, float bottom, float top) {
  std::vector<float> baselines;
  const Glifo* first = nullptr;
  float max_size = 0;
  for (size_t i : candidates) {
    const Glifo& g = glyphs[i];
    if (!inside(g, left, right, bottom, top)) continue;
    baselines.push_back(g.baseline);
    // Candidates come in ascending order, so this is the first glyph in page order, whose colour
    // and font stand for the whole run.
    if (!first) first = &g;
    // Starting from 0, a negative size (a flipped matrix) cannot win, and fmax passes over a NaN.
    max_size = std::fmax(max_size, g.size);
  }
  if (!first) return std::nullopt;
  // The median keeps a few raised or lowered glyphs from moving the line: baselines 100, 100, 104
  // give index 1, so 100.
  std::stable_sort(baselines.begin(), baselines.end(), [](float a, float b) { return a < b; });
  return MisureRun{first->color, baselines[baselines.size() / 2], max_size, first->font_name};
}

// The glyphs ordered by centre x and by centre y, so that each segment looks
// only at those within its reach along its narrower side; answers the same
// as a scan of all of them.
class GlyphIndex {
 public:
  // NaN centres are left out because they would break the ordering that sorting and binary search
  // depend on. No hit is lost, as the inside test refuses such glyphs anyway.
  explicit GlyphIndex(const std::vector<Glifo>& glyphs) : glyphs_(glyphs) {
    for (size_t i = 0; i < glyphs.size(); ++i) {
      if (!std::isnan(glyphs[i].center_x)) by_x_.push_back(i);
      if (!std::isnan(glyphs[i].center_y)) by_y_.push_back(i);
    }
    std::stable_sort(by_x_.begin(), by_x_.end(), [&](size_t a, size_t b) { return x(a) < x(b); });
    std::stable_sort(by_y_.begin(), by_y_.end(), [&](size_t a, size_t b) { return y(a) < y(b); });
  }

  // Glyph numbers, ascending, that may lie inside the rectangle.
  std::vector<size_t> candidates(float left, float right, float bottom, float top) const {
    // The reach is widened by the same 0.01 as in the inside test; a narrower one here would drop
    // glyphs which that test accepts.
    auto [x0, x1] = range(by_x_, left - 0.01f, right + 0.01f, &GlyphIndex::x);
    auto [y0, y1] = range(by_y_, bottom - 0.01f, top + 0.01f, &GlyphIndex::y);
    // Only the shorter of the two slices is copied, and it has been tested along one axis alone,
    // so the caller must still check each glyph against the full rectangle.
    std::vector<size_t> out = (x1 - x0) <= (y1 - y0) ? std::vector<size_t>(x0, x1) : std::vector<size_t>(y0, y1);
    // Back from position order to glyph order, since the measuring takes colour and font from the
    // first glyph it meets.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  using It = std::vector<size_t>::const_iterator;
  float x(size_t i) const { return glyphs_[i].center_x; }
  float y(size_t i) const { return glyphs_[i].center_y; }
  // The stretch of v whose keys lie in lo .. hi, both ends included; v must be sorted by that same
  // key. The second search starts at a, so the result is never a reversed range.
  std::pair<It, It> range(const std::vector<size_t>& v, float lo, float hi, float (GlyphIndex::*key)(size_t) const) const {
    auto a = std::lower_bound(v.begin(), v.end(), lo, [&](size_t i, float val) { return (this->*key)(i) < val; });
    auto b = std::upper_bound(a, v.end(), hi, [&](float val, size_t i) { return val < (this->*key)(i); });
    return {a, b};
  }

  // Held by reference: the glyph list must outlive the index and stay unchanged, as the sorted
  // lists hold positions in it.
  const std::vector<Glifo>& glyphs_;
  std::vector<size_t> by_x_, by_y_;
};

// Measures the characters that are really drawn. Skipped ones leave no gap, so a position in the
// result is not a PDFium character index.
std::vector<Glifo> glyph_pass(const Pdfium& api, papi::FPDF_TEXTPAGE tp, const detail::PageChars& chars) {
  std::vector<Glifo> glyphs;
  const int count = static_cast<int>(chars.size());
  glyphs.reserve(chars.size());
  for (int i = 0; i < count; ++i) {
    // Generated characters are spaces and line breaks that PDFium inserts itself; they have no
    // glyph on the page to measure.
    if (api.FPDFText_IsGenerated(tp, i) == 1) continue;
    if (!chars.readable[i]) continue;  // origin or box unreadable
    Glifo g;
    unsigned cr, cg, cb, ca;
    g.color = api.FPDFText_GetFillColor(tp, i, &cr, &cg, &cb, &ca) ? color_text(cr, cg, cb) : kBlack;
    g.font_name = detail::char_font_name(api, tp, i);
    papi::FS_MATRIX m;
    // An unreadable matrix gives size 0, which cannot raise the largest size of a run.
    float d = api.FPDFText_GetMatrix(tp, i, &m) ? m.d : 0.0f;
    // Many files set a font size of 1 and scale through the matrix: 1 with d = 12 is 12 points as
    // drawn.
    g.size = static_cast<float>(api.FPDFText_GetFontSize(tp, i)) * d;
    // The centre in double precision, as the box is read.
    g.center_x = static_cast<float>((double(chars.left[i]) + chars.right[i]) / 2);
    g.center_y = static_cast<float>((double(chars.bottom[i]) + chars.top[i]) / 2);
    g.baseline = chars.origin_y[i];
    glyphs.push_back(std::move(g));
  }
  return glyphs;
}

// Makes one run of each non-blank text rectangle, in PDFium's order. The glyphs must come from the
// same text page as chars, because the two are matched by position only.
std::vector<RawTextRun> run_pass(const Pdfium& api, papi::FPDF_TEXTPAGE tp, const detail::PageChars& chars,
                                 const std::vector<Glifo>& glyphs, Typography typography) {
  std::vector<RawTextRun> runs;
  const int count = static_cast<int>(chars.size());
  if (count <= 0) return runs;
  GlyphIndex index(glyphs);
  // PDFium answers FPDFText_GetRect from the list this call builds, so it has to come first.
  int rects = api.FPDFText_CountRects(tp, 0, count);
  for (int k = 0; k < rects; ++k) {
    double l, t, r, b;
    // A failed read ends the pass but keeps the runs gathered so far.
    if (!api.FPDFText_GetRect(tp, k, &l, &t, &r, &b)) break;
    // Ordered edges keep width and height from being negative and let the inside test match at
    // all.
    if (l > r) std::swap(l, r);
    if (b > t) std::swap(b, t);
    std::string text = normalize_run_text(detail::text_in_rect(chars, static_cast<float>(l), static_cast<float>(b),
                                                               static_cast<float>(r), static_cast<float>(t)),
                                          typography);
    if (is_blank(text)) continue;
    float left = static_cast<float>(l), right = static_cast<float>(r), bottom = static_cast<float>(b),
          top = static_cast<float>(t);
    RawTextRun run;
    run.text = std::move(text);
    if (auto m = misure_of(glyphs, index.candidates(left, right, bottom, top), left, right, bottom, top)) {
      run.color = std::move(m->color);
      run.font_name = std::move(m->font_name);
      run.baseline = m->baseline;
      run.font_size = m->font_size;
    } else {
      // No glyph centre lies in the rectangle, so its own shape stands in: the bottom edge as
      // baseline and the height as size, 12 points for a rectangle 12 high.
      run.color = kBlack;
      run.font_name = "Helvetica";
      run.baseline = bottom;
      run.font_size = top - bottom;
    }
    run.bg_color = kWhite;
    run.x = left;
    run.y = bottom;
    run.width = right - left;
    run.height = top - bottom;
    runs.push_back(std::move(run));
  }
  return runs;
}

// A block's (or line's) box, measured in user space, as display points.
template <typename Boxed>
void set_display_box(const page_geometry::PageFrame& frame, Boxed& b) {
  const detail::Box shown = detail::to_display(frame, detail::Box{b.x, b.y, b.x + b.width, b.y + b.height});
  b.x = shown.left;
  b.y = shown.bottom;
  b.width = shown.right - shown.left;
  b.height = shown.top - shown.bottom;
}

// A filled path's box in user space with its colour, a possible background for the text found at a
// point.
struct FilledShape {
  detail::Box box;
  std::string color;
};

}  // namespace

// The plain scan over every glyph. It shares its measuring with the indexed route, so both must
// keep giving the same answer.
std::optional<MisureRun> misure_dei_glifi(const std::vector<Glifo>& glyphs, float left, float right, float bottom,
                                          float top) {
  std::vector<size_t> all(glyphs.size());
  std::iota(all.begin(), all.end(), size_t{0});
  return misure_of(glyphs, all, left, right, bottom, top);
}

std::vector<RawTextRun> read_text_runs(const Pdfium& api, papi::FPDF_TEXTPAGE text_page, Typography typography) {
  return read_text_runs(api, text_page, detail::read_page_chars(api, text_page), typography);
}

std::vector<RawTextRun> read_text_runs(const Pdfium& api, papi::FPDF_TEXTPAGE text_page, const detail::PageChars& chars,
                                       Typography typography) {
  auto glyphs = glyph_pass(api, text_page, chars);
  return run_pass(api, text_page, chars, glyphs, typography);
}

Result<std::vector<TextBlock>> get_text_blocks(const std::string& path, uint32_t page_index) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(path));
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return std::vector<TextBlock>{};
  std::vector<RawTextRun> runs;
  page_geometry::PageFrame frame;
  {
    // The lock covers only this scope. The page handles are declared after the guard and so close
    // before it is released; what leaves the scope is plain data, and merging runs without the
    // lock.
    PdfiumGuard guard;
    KAVRO_TRY(auto open, detail::open_text_page(*api, canonical, page_index));
    frame = detail::page_frame(*api, open.page.get());
    runs = read_text_runs(*api, open.text.get());
  }
  // Lines are merged along the page's own baselines, in user space.
  std::vector<TextBlock> blocks = merge_text_runs(std::move(runs));
  // Lines carry boxes of their own, so they are converted along with their block; one left out
  // would stay in user space.
  for (TextBlock& b : blocks) {
    set_display_box(frame, b);
    b.rotation = frame.rotation;
    for (TextLine& l : b.lines) {
      set_display_box(frame, l);
      l.rotation = frame.rotation;
    }
  }
  return blocks;
}

Result<std::optional<TextBlock>> get_text_block_at_position(const std::string& path, uint32_t page_index, float x,
                                                            float y) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(path));
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return std::optional<TextBlock>{};
  // Declared before the page is opened, so that the handles are released while the lock is still
  // held.
  PdfiumGuard guard;
  KAVRO_TRY(auto open, detail::open_page(*api, canonical, page_index));
  papi::FPDF_PAGE page = open.page.get();
  const int n = api->FPDFPage_CountObjects(page);
  const page_geometry::PageFrame frame = detail::page_frame(*api, page);
  {
    // Object boxes are in user space, so the point is brought there once and x and y mean user
    // space from here on.
    const auto at = page_geometry::display_to_user(frame, page_geometry::Point{x, y});
    x = static_cast<float>(at.x);
    y = static_cast<float>(at.y);
  }

  // Gathered once up front, so that each text object can look for its background without walking
  // the page again.
  std::vector<FilledShape> shapes;
  for (int i = 0; i < n; ++i) {
    papi::FPDF_PAGEOBJECT obj = api->FPDFPage_GetObject(page, i);
    if (!obj || api->FPDFPageObj_GetType(obj) != papi::FPDF_PAGEOBJ_PATH) continue;
    auto box = detail::object_box(*api, obj);
    unsigned r, g, b, a;
    if (!box || !api->FPDFPageObj_GetFillColor(obj, &r, &g, &b, &a) || r > 255 || g > 255 || b > 255) continue;
    shapes.push_back({*box, color_text(r, g, b)});
  }

  // One text page serves every text object's read.
  auto tp = kavro_pdf_engine::TextPage::load(open.page);
  std::optional<TextBlock> best;
  float best_distance = 0;
  for (int i = 0; i < n; ++i) {
    papi::FPDF_PAGEOBJECT obj = api->FPDFPage_GetObject(page, i);
    if (!obj || api->FPDFPageObj_GetType(obj) != papi::FPDF_PAGEOBJ_TEXT) continue;
    // Without a text page no object yields text, all are skipped and the answer is empty.
    auto raw = tp ? detail::text_object_text(*api, obj, tp->get()) : std::nullopt;
    std::string text = raw ? trim_ws(*raw) : std::string();
    if (text.empty()) continue;
    auto box = detail::object_box(*api, obj);
    if (!box) continue;
    // Distance to the box and not to its centre: 0 on an axis where the point lies within the
    // edges, so a click inside gives 0. For a box from 100 to 200, x = 210 gives dx = 10.
    float dx = x < box->left ? box->left - x : x > box->right ? x - box->right : 0.0f;
    float dy = y < box->bottom ? box->bottom - y : y > box->top ? y - box->top : 0.0f;
    float distance = std::sqrt(dx * dx + dy * dy);
    // The negated tests also turn away a NaN distance. The limit is strict (dx 12 and dy 16 make
    // exactly 20, too far), and on a tie the earlier object stays.
    if (!(distance < 20.0f) || (best && !(distance < best_distance))) continue;
    best_distance = distance;

    TextBlock block;
    block.text = std::move(text);
    block.x = box->left;
    block.y = box->bottom;
    // At least 4 points each way, so a very thin object still gets a usable box.
    block.width = std::fmax(std::fabs(box->right - box->left), 4.0f);
    block.height = std::fmax(std::fabs(box->top - box->bottom), 4.0f);
    float size = 0;
    if (!api->FPDFTextObj_GetFontSize(obj, &size)) size = 0;
    papi::FS_MATRIX m;
    float d = api->FPDFPageObj_GetMatrix(obj, &m) ? m.d : 0.0f;
    block.font_size = size * d;
    unsigned r, g, b, a;
    block.color = api->FPDFPageObj_GetFillColor(obj, &r, &g, &b, &a) ? color_text(r, g, b) : kBlack;
    block.font_name = detail::text_object_font_name(*api, obj);
    // The centre of the real box, before the 4 point minimum.
    float cx = (box->left + box->right) / 2, cy = (box->bottom + box->top) / 2;
    const FilledShape* under = nullptr;
    float under_area = 0;
    for (const auto& s : shapes) {
      if (!(s.box.left <= cx && cx <= s.box.right && s.box.bottom <= cy && cy <= s.box.top)) continue;
      float area = (s.box.right - s.box.left) * (s.box.top - s.box.bottom);
      // The smallest shape is taken as the closest background: a cell of 80 by 20 (1600) wins over
      // a panel of 500 by 700 (350000) around it. On equal areas the first one found stays.
      if (!under || area < under_area) {
        under = &s;
        under_area = area;
      }
    }
    block.bg_color = under ? under->color : kWhite;
    best = std::move(block);
  }
  // Converted last, since the distances and the background search above needed user space.
  if (best) set_display_box(frame, *best);
  return best;
}

Result<std::string> extract_page_text(const std::string& path, uint32_t page_index) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(path));
  const Pdfium* api = kavro_pdf_engine::bindings::pdfium();
  // An error here, unlike the empty answers of the other two readers, so a missing engine is not
  // mistaken for a page without text.
  if (!api) return detail::pdfium_unavailable();
  PdfiumGuard guard;
  KAVRO_TRY(auto open, detail::open_text_page(*api, canonical, page_index));
  auto r = detail::page_text_rect(*api, open.page.get(), open.text.get());
  return detail::bounded_text(*api, open.text.get(), r.left, r.top, r.right, r.bottom);
}

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

KAVRO_COMMAND(get_text_blocks, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto blocks, get_text_blocks(a.text("path"), a.u32("pageIndex")));
  // Starts as an array, so a page without blocks answers [] and not null.
  json out = json::array();
  for (const auto& b : blocks) out.push_back(to_json(b));
  return out;
});
KAVRO_HELPER_COMMAND(get_text_blocks);

KAVRO_COMMAND(get_text_block_at_position, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto block, get_text_block_at_position(a.text("path"), a.u32("pageIndex"), a.f32("pdfX"), a.f32("pdfY")));
  // Nothing near the point is a normal answer, given as JSON null.
  if (!block) return json(nullptr);
  return to_json(*block);
});
KAVRO_HELPER_COMMAND(get_text_block_at_position);

KAVRO_COMMAND(extract_page_text, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto text, extract_page_text(a.text("path"), a.u32("pageIndex")));
  return json(std::move(text));
});
KAVRO_HELPER_COMMAND(extract_page_text);

}  // namespace

}  // namespace kavro_desktop_lib::pdf::text

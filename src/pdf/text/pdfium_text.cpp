/*
 * Turns PDFium's text pages into UTF-8 text, boxes and font names. read_page_chars copies a page's
 * characters once into parallel arrays with an index of horizontal bands; drop_kerning_spaces may
 * then edit that copy, and text_in_rect answers rectangle queries from it without calling PDFium
 * again. bounded_text takes the other path and asks PDFium itself, with the same lossy UTF-8
 * conversion at the end. page_text_rect gives the rectangle that covers a whole page for either
 * path. Array positions stay equal to PDFium's character indexes throughout, so steps that edit
 * the copy blank entries and never remove them.
 */
#include "src/pdf/text/pdfium_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <vector>

namespace kavro_desktop_lib::pdf::text::detail {

KavroError pdfium_unavailable() { return KavroError::pdf_coded("pdfium_unavailable", "PDFium non disponibile"); }

KavroError pdf_error(const kavro_pdf_engine::PdfiumError& e) { return KavroError::pdf(e.text); }

Result<OpenPage> open_page(const Pdfium& api, const std::string& path, uint32_t page_index) {
  auto doc = kavro_pdf_engine::Document::open_file(api, path);
  if (!doc) return pdf_error(doc.error());
  // A plain cast would make an index such as 3000000000 negative; held at INT_MAX it lies past the
  // end of the document instead, and load_page answers for it.
  int index = page_index > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(page_index);
  auto page = doc->load_page(index);
  if (!page) return pdf_error(page.error());
  // The document moves out together with the page, because a PDFium page must not outlive the
  // document it came from.
  return OpenPage{std::move(doc).value(), std::move(page).value()};
}

Result<OpenTextPage> open_text_page(const Pdfium& api, const std::string& path, uint32_t page_index) {
  KAVRO_TRY(auto open, open_page(api, path, page_index));
  auto tp = kavro_pdf_engine::TextPage::load(open.page);
  if (!tp) return pdf_error(tp.error());
  return OpenTextPage{std::move(open.doc), std::move(open.page), std::move(tp).value()};
}

namespace {

// UTF-16 to UTF-8, dropping unpaired surrogates rather than the text.
std::string utf16_lossy(const std::u16string& buf) {
  // Well-formed text converts directly; the filtered copy below is built only after that
  // conversion refuses the buffer.
  if (auto utf8 = kavro_pdf_engine::utf16le_to_utf8(buf)) return *utf8;
  std::u16string clean;
  for (size_t i = 0; i < buf.size(); ++i) {
    char16_t c = buf[i];
    // A high surrogate is kept only with the low one after it, and both units are consumed here:
    // D83D DE00 stays whole, while D83D 0041 leaves just the 0041.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < buf.size() && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
      clean += c;
      clean += buf[++i];
    } else if (c < 0xD800 || c > 0xDFFF) {
      clean += c;
    }
  }
  return kavro_pdf_engine::utf16le_to_utf8(clean).value_or(std::string());
}

}  // namespace

PageChars read_page_chars(const Pdfium& api, papi::FPDF_TEXTPAGE tp) {
  PageChars c;
  const int n = std::max(api.FPDFText_CountChars(tp), 0);
  for (auto* v : {&c.left, &c.bottom, &c.right, &c.top, &c.origin_x, &c.origin_y}) v->resize(n);
  c.code.resize(n);
  c.readable.resize(n);
  // One entry more than there are characters: entry i counts the non-spaces before character i, so
  // "a b" gives 0, 1, 1, 2 and text_in_rect can ask about everything before a position in one
  // lookup.
  c.nonspace_before.resize(n + 1);
  float lo = INFINITY, hi = -INFINITY;
  for (int i = 0; i < n; ++i) {
    c.code[i] = api.FPDFText_GetUnicode(tp, i);
    double l = 0, r = 0, b = 0, t = 0, ox = 0, oy = 0;
    bool box = api.FPDFText_GetCharBox(tp, i, &l, &r, &b, &t);
    bool origin = api.FPDFText_GetCharOrigin(tp, i, &ox, &oy);
    c.readable[i] = box && origin;
    // Edges are put in order here, so that later tests can take left < right and bottom < top to
    // mean a box with area.
    c.left[i] = static_cast<float>(std::min(l, r));
    c.right[i] = static_cast<float>(std::max(l, r));
    c.bottom[i] = static_cast<float>(std::min(b, t));
    c.top[i] = static_cast<float>(std::max(b, t));
    c.origin_x[i] = static_cast<float>(ox);
    c.origin_y[i] = static_cast<float>(oy);
    c.nonspace_before[i + 1] = c.nonspace_before[i] + (c.code[i] != U' ' ? 1 : 0);
    if (c.bottom[i] < c.top[i] && c.left[i] < c.right[i]) {
      lo = std::min(lo, c.bottom[i]);
      hi = std::max(hi, c.top[i]);
    }
  }
  if (lo < hi) {
    c.band_base = lo;
    // The bands reach from the lowest to the highest edge found, but at most 65536 of them, so one
    // stray box far off the page cannot make the index huge.
    const size_t count = std::min<size_t>(static_cast<size_t>((hi - lo) / PageChars::kBand) + 1, 1u << 16);
    c.bands.resize(count);
    for (int i = 0; i < n; ++i) {
      // Boxes without area never meet a rectangle with a non-empty area.
      if (!(c.bottom[i] < c.top[i] && c.left[i] < c.right[i])) continue;
      size_t b0 = static_cast<size_t>((c.bottom[i] - lo) / PageChars::kBand);
      size_t b1 = std::min(static_cast<size_t>((c.top[i] - lo) / PageChars::kBand), count - 1);
      // A box taller than a band is listed in each band it touches, so a lookup over several bands
      // can meet the same character more than once.
      for (size_t b = b0; b <= b1; ++b) c.bands[b].push_back(static_cast<uint32_t>(i));
    }
  }
  return c;
}

// Blanks spaces that PDFium generated between two drawn characters standing closer than a real
// space. Such an entry gets code 0 and becomes unreadable but keeps its place, and text_in_rect
// writes nothing for code 0.
void drop_kerning_spaces(const Pdfium& api, papi::FPDF_TEXTPAGE tp, PageChars& c) {
  const size_t n = c.size();
  auto drawn = [&](size_t i) { return c.readable[i] && c.code[i] != U' ' && c.left[i] < c.right[i]; };
  for (size_t i = 1; i + 1 < n; ++i) {
    if (c.code[i] != U' ' || api.FPDFText_IsGenerated(tp, int(i)) != 1 || !drawn(i - 1) || !drawn(i + 1)) continue;
    const int before = int(i - 1);
    papi::FS_MATRIX m;
    papi::FS_RECTF advance;
    // The gaps below are measured along x, so the text has to run upright from left to right: no
    // rotation or skew beyond a small tolerance, and no mirroring.
    if (!api.FPDFText_GetMatrix(tp, before, &m) || std::fabs(m.b) > 1e-3f || std::fabs(m.c) > 1e-3f || !(m.a > 0) ||
        !(m.d > 0) || !api.FPDFText_GetLooseCharBox(tp, before, &advance))
      continue;
    // The matrix may carry the real size: font size 1 under a vertical scale of 12 counts as 12,
    // which makes the limits below 1.2 for the baseline and 3 for the ink gap.
    const double size = api.FPDFText_GetFontSize(tp, before) * m.d;
    if (std::fabs(c.origin_y[i + 1] - c.origin_y[i - 1]) > 0.1 * size) continue;
    // The ink's gap too stays under a space, should a font's widths be off.
    const double gap = c.origin_x[i + 1] - std::max(advance.left, advance.right);
    const double ink_gap = c.left[i + 1] - c.right[i - 1];
    if (gap >= 0 && gap < kKerningSpace * size && ink_gap < 0.25 * size) {
      c.code[i] = 0;
      c.readable[i] = false;
    }
  }
  // The counts are rebuilt because codes changed. Code 0 has to be left out explicitly: compared
  // with a space alone, a dropped space would now count as a non-space.
  for (size_t i = 0; i < n; ++i) c.nonspace_before[i + 1] = c.nonspace_before[i] + (c.code[i] && c.code[i] != U' ' ? 1 : 0);
}

// Finds the first and last characters that meet the rectangle, then walks the page order between
// them, writing the selected characters and deciding on spaces and line breaks from the unselected
// ones it passes. The edges may come in either order, and a box that merely touches an edge is not
// selected.
std::string text_in_rect(const PageChars& c, float left, float bottom, float right, float top,
                         const std::vector<uint8_t>* tab_before) {
  if (left > right) std::swap(left, right);
  if (bottom > top) std::swap(bottom, top);
  auto meets = [&](size_t i) {
    const float il = std::max(left, c.left[i]), ir = std::min(right, c.right[i]);
    const float ib = std::max(bottom, c.bottom[i]), it = std::min(top, c.top[i]);
    return il < ir && ib < it;
  };
  // The first and last characters the rectangle selects.
  size_t first = SIZE_MAX, last = 0;
  if (!c.bands.empty() && bottom < top && left < right) {
    // Held at zero because a rectangle may start below the lowest band, and converting a negative
    // float to size_t is undefined.
    float from = std::max(bottom - c.band_base, 0.0f) / PageChars::kBand;
    float to = (top - c.band_base) / PageChars::kBand;
    if (to >= 0) {
      size_t b0 = static_cast<size_t>(from), b1 = std::min(static_cast<size_t>(to), c.bands.size() - 1);
      // Bands only narrow the candidates; meets() decides. A character already between first and
      // last is skipped untested, as it could move neither end.
      for (size_t b = b0; b <= b1 && b < c.bands.size(); ++b)
        for (uint32_t i : c.bands[b])
          if ((i < first || i > last) && meets(i)) {
            first = std::min<size_t>(first, i);
            last = std::max<size_t>(last, i);
          }
    }
  }
  if (first == SIZE_MAX) return {};

  std::u16string out;
  // Before the first selected character nothing is written; what it leaves
  // is a line-break flag (a non-space came before) and so the baseline.
  float posy = 0;
  bool contains_previous = false, add_line_feed = c.nonspace_before[first] > 0;
  auto append = [&](char32_t u) {
    // Beyond the 16-bit range a surrogate pair is written: U+1F600 less 0x10000 is F600, whose
    // upper bits 3D give D83D and lower bits 200 give DE00.
    if (u > 0xFFFF) {
      u -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (u >> 10));
      out += static_cast<char16_t>(0xDC00 + (u & 0x3FF));
    } else {
      out += static_cast<char16_t>(u);
    }
  };
  // After the last one, only a space right behind it can still be written.
  const size_t end = std::min(last + 2, c.size());
  for (size_t i = first; i < end; ++i) {
    if (meets(i)) {
      // A break needs both an unselected non-space since the last selected character and a
      // different baseline. Two parts of one line with skipped text between them therefore get no
      // break once that baseline is recorded.
      if (std::fabs(posy - c.origin_y[i]) > 0 && !contains_previous && add_line_feed) {
        posy = c.origin_y[i];
        if (!out.empty()) out += u"\r\n";
      }
      contains_previous = true;
      add_line_feed = false;
      // The count is the number of cells that start here, so 3 writes three tabs and leaves two
      // empty cells between. The space PDFium put in the gap gives way to the tabs: "Name 12" with
      // a 1 at the "1" becomes "Name", a tab, "12".
      if (tab_before && i < tab_before->size() && (*tab_before)[i]) {
        if (!out.empty() && out.back() == u' ') out.pop_back();
        out.append((*tab_before)[i], u'\t');
      }
      if (c.code[i]) append(c.code[i]);
    } else if (c.code[i] == U' ') {
      // An unselected space is written only directly after a selected character; clearing the flag
      // keeps a run of such spaces down to one.
      if (contains_previous) {
        out += u' ';
        contains_previous = false;
        add_line_feed = false;
      }
    } else {
      contains_previous = false;
      add_line_feed = true;
    }
  }
  return utf16_lossy(out);
}

std::string bounded_text(const Pdfium& api, papi::FPDF_TEXTPAGE tp, double left, double top, double right,
                         double bottom) {
  // Each call scans the whole page, so the text is read in one call into a
  // buffer that surely holds it: a character gives at most a line break and
  // two UTF-16 units. Only an answer that fills the buffer is read again at
  // the size PDFium then reports.
  const int chars = std::max(api.FPDFText_CountChars(tp), 0);
  std::u16string buf(4 * static_cast<size_t>(chars) + 2, u'\0');
  int got = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, reinterpret_cast<unsigned short*>(buf.data()),
                                        static_cast<int>(std::min<size_t>(buf.size(), INT_MAX)));
  // A full buffer may mean that the text was cut, so filling it exactly also counts as not
  // fitting.
  if (got >= static_cast<int>(buf.size())) {
    int n = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, nullptr, 0);
    if (n <= 0) return {};
    buf.assign(static_cast<size_t>(n) + 1, u'\0');
    got = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, reinterpret_cast<unsigned short*>(buf.data()),
                                      n + 1);
  }
  if (got <= 0) return {};
  buf.resize(std::min(static_cast<size_t>(got), buf.size()));
  return utf16_lossy(buf);
}

page_geometry::PageFrame page_frame(const Pdfium& api, papi::FPDF_PAGE page) {
  page_geometry::PageFrame frame;
  papi::FS_RECTF box;
  if (api.FPDF_GetPageBoundingBox(page, &box))
    frame.visible = {std::min(box.left, box.right), std::min(box.bottom, box.top), std::max(box.left, box.right),
                     std::max(box.bottom, box.top)};
  else
    frame.visible = {0, 0, api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page)};
  const int quarter = api.FPDFPage_GetRotation(page);
  // PDFium reports quarter turns, so 3 becomes 270; a value outside 0 to 3, such as the -1 it
  // gives on failure, is taken as unrotated.
  frame.rotation = quarter >= 0 && quarter < 4 ? quarter * 90 : 0;
  return frame;
}

namespace {

Box box_of(const page_geometry::Rect& r) {
  return Box{static_cast<float>(r.llx), static_cast<float>(r.lly), static_cast<float>(r.urx), static_cast<float>(r.ury)};
}

}  // namespace

Box to_display(const page_geometry::PageFrame& frame, const Box& b) {
  return box_of(page_geometry::user_to_display(frame, page_geometry::Rect{b.left, b.bottom, b.right, b.top}));
}

Box to_user(const page_geometry::PageFrame& frame, const Box& b) {
  return box_of(page_geometry::display_to_user(frame, page_geometry::Rect{b.left, b.bottom, b.right, b.top}));
}

Box page_text_rect(const Pdfium& api, papi::FPDF_PAGE page, papi::FPDF_TEXTPAGE tp) {
  // (0, 0, width, height) alone misses text on rotated pages (width and
  // height come turned) and on boxes away from the origin; PDFium's media
  // box reader sees only the page's own entry, not an inherited one. So the
  // rectangle holds the visible box and every character PDFium placed, and
  // the text read is the one get_search_rects searches.
  float l = 0, b = 0, r = api.FPDF_GetPageWidthF(page), t = api.FPDF_GetPageHeightF(page);
  // Only ever grows the rectangle and accepts corners in either order. Values that are not finite
  // are refused, since a single infinite edge would stretch the result for good.
  auto widen = [&](double x0, double y0, double x1, double y1) {
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    l = std::min({l, static_cast<float>(x0), static_cast<float>(x1)});
    r = std::max({r, static_cast<float>(x0), static_cast<float>(x1)});
    b = std::min({b, static_cast<float>(y0), static_cast<float>(y1)});
    t = std::max({t, static_cast<float>(y0), static_cast<float>(y1)});
  };
  papi::FS_RECTF visible;
  if (api.FPDF_GetPageBoundingBox(page, &visible)) widen(visible.left, visible.bottom, visible.right, visible.top);
  float ml, mb, mr, mt;
  if (api.FPDFPage_GetMediaBox(page, &ml, &mb, &mr, &mt)) widen(ml, mb, mr, mt);
  const int n = std::max(api.FPDFText_CountChars(tp), 0);
  for (int i = 0; i < n; ++i) {
    // PDFium fills these as left, right, bottom, top, while widen takes two corners; hence the
    // changed order in the call.
    double cl, cr, cb, ct;
    if (api.FPDFText_GetCharBox(tp, i, &cl, &cr, &cb, &ct)) widen(cl, cb, cr, ct);
  }
  return Box{l, b, r, t};
}

// Gives the upright box around the object's four turned corners: (5,0), (10,5), (5,10), (0,5)
// become 0, 0, 10, 10. Nothing is returned when PDFium has no bounds for it.
std::optional<Box> object_box(const Pdfium& api, papi::FPDF_PAGEOBJECT obj) {
  papi::FS_QUADPOINTSF q;
  if (!api.FPDFPageObj_GetRotatedBounds(obj, &q)) return std::nullopt;
  return Box{std::min({q.x1, q.x2, q.x3, q.x4}), std::min({q.y1, q.y2, q.y3, q.y4}),
             std::max({q.x1, q.x2, q.x3, q.x4}), std::max({q.y1, q.y2, q.y3, q.y4})};
}

std::optional<std::string> text_object_text(const Pdfium& api, papi::FPDF_PAGEOBJECT obj, papi::FPDF_TEXTPAGE tp) {
  unsigned long bytes = api.FPDFTextObj_GetText(obj, tp, nullptr, 0);
  if (bytes == 0) return std::nullopt;
  // PDFium counts bytes here, not UTF-16 units; rounding up keeps the buffer large enough for an
  // odd count, 7 bytes taking 4 units.
  std::u16string buf((bytes + 1) / 2, u'\0');
  unsigned long got = api.FPDFTextObj_GetText(obj, tp, reinterpret_cast<papi::FPDF_WCHAR*>(buf.data()), bytes);
  if (got == 0) return std::nullopt;
  // Unlike utf16_lossy, there is no second try without unpaired surrogates: text the conversion
  // refuses comes back as none.
  return kavro_pdf_engine::utf16le_to_utf8(buf);
}

std::string text_object_font_name(const Pdfium& api, papi::FPDF_PAGEOBJECT obj) {
  papi::FPDF_FONT font = api.FPDFTextObj_GetFont(obj);
  if (!font) return {};
  size_t n = api.FPDFFont_GetBaseFontName(font, nullptr, 0);
  if (n == 0) return {};
  std::string name(n, '\0');
  size_t got = api.FPDFFont_GetBaseFontName(font, name.data(), n);
  if (got == 0) return {};
  // The reported length may include the terminating NUL, which the loop below strips so that names
  // compare equal as strings.
  name.resize(std::min(got, n));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

std::string char_font_name(const Pdfium& api, papi::FPDF_TEXTPAGE tp, int i) {
  char buf[256];
  int flags = 0;
  unsigned long n = api.FPDFText_GetFontInfo(tp, i, buf, sizeof buf, &flags);
  std::string name;
  // Names that fit are read in one call from the stack buffer; a longer one is asked for again at
  // the size just reported.
  if (n > sizeof buf) {
    name.assign(n, '\0');
    n = api.FPDFText_GetFontInfo(tp, i, name.data(), n, &flags);
    name.resize(n);
  } else if (n > 0) {
    name.assign(buf, n);
  }
  while (!name.empty() && name.back() == '\0') name.pop_back();
  // Falls back to a usable font name when PDFium reports none, whereas text_object_font_name
  // leaves that case to its caller as an empty string.
  return name.empty() ? "Helvetica" : name;
}

}  // namespace kavro_desktop_lib::pdf::text::detail

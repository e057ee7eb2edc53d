/*
 * Reads glyph widths and vertical metrics from the font dictionaries a content stream draws with.
 * della_pagina goes through the page's chain of resources and dalle_risorse through one
 * dictionary; both use add_fonts_of, which keeps the first readable font of each name as
 * dal_dizionario built it. A font holds either simple or CID widths, and codes_of and width_of
 * choose by that form, so codes should come from the same font that measures them. Standard
 * exceptions while reading end in an empty result. Widths taken from font files are cached for the
 * whole process.
 */
#include "src/pdf/fonts/content_stream_fonts.h"

#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>

#include "src/pdf/content/resources.h"
#include "src/pdf/fonts/watermark_font.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// qpdf follows references on every access; a reference to a missing object
// reads as null, which is "not a number, not an array, not a dictionary".
std::optional<float> numero(QPDFObjectHandle o) {
  if (o.isInteger()) return static_cast<float>(o.getIntValue());
  if (o.isReal()) return static_cast<float>(o.getNumericValue());
  return std::nullopt;
}

int64_t to_i64(float v) {
  // Casting NaN or a value outside the range to an integer is undefined, so these cases are
  // settled first. The bound is 2^63, which a float holds exactly while the largest int64_t is not
  // representable, hence >=.
  if (std::isnan(v)) return 0;
  if (v >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547758e18f) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);  // truncation toward zero
}

LarghezzeFont::Cid read_cid_widths(QPDFObjectHandle descendant) {
  LarghezzeFont::Cid cid;
  if (auto dw = numero(descendant.getKey("/DW"))) cid.default_width = *dw;
  auto w = descendant.getKey("/W");
  if (!w.isArray()) return cid;
  int n = w.getArrayNItems();
  int i = 0;
  // /W mixes two shapes: a first code with an array of widths, or first code, last code and one
  // width. [1 [500 600] 10 12 700] gives 1 = 500, 2 = 600 and 10 to 12 = 700. An entry that fits
  // neither shape ends the reading, since the position of the next one is unknown; the widths read
  // so far are kept.
  while (i < n) {
    auto first = numero(w.getArrayItem(i));
    if (!first) break;
    int64_t c0 = to_i64(*first);
    if (i + 1 >= n) break;
    auto next = w.getArrayItem(i + 1);
    if (next.isArray()) {
      int m = next.getArrayNItems();
      for (int k = 0; k < m; ++k) {
        // A non-number leaves its code at the default width, and the codes after it keep their
        // places.
        if (auto width = numero(next.getArrayItem(k))) cid.widths[static_cast<uint32_t>(c0 + k)] = *width;
      }
      i += 2;
      continue;
    }
    auto last = numero(next);
    if (!last) break;
    int64_t c1 = to_i64(*last);
    if (i + 2 >= n) break;
    auto width = numero(w.getArrayItem(i + 2));
    if (!width) break;
    // A range that runs backwards or covers more than 65536 codes is passed over, and reading goes
    // on with the next entry.
    if (c1 >= c0 && c1 - c0 <= 65535) {
      for (int64_t c = c0; c <= c1; ++c) cid.widths[static_cast<uint32_t>(c)] = *width;
    }
    i += 3;
  }
  return cid;
}

// Widths of the standard fonts that files name without /Widths, taken from
// the metric-compatible faces the system ships (Liberation Sans for
// Helvetica, Liberation Serif for Times; Courier is 600 throughout), read by
// WinAnsi code. Without them every glyph would be guessed, and a cut made by
// a redaction could land beside the glyphs it means.
std::optional<LarghezzeFont> standard_font_widths(std::string base) {
  // Drops a subset tag: "ABCDEF+Helvetica" is looked up as "Helvetica".
  if (auto plus = base.find('+'); plus != std::string::npos) base = base.substr(plus + 1);
  struct Face {
    const char* name;
    const char* file;  // nullptr: fixed pitch 600
  };
  // The whole name has to match; a variant not listed here gets no widths.
  static const Face kFaces[] = {
      {"Helvetica", "LiberationSans-Regular.ttf"},       {"Helvetica-Bold", "LiberationSans-Bold.ttf"},
      {"Helvetica-Oblique", "LiberationSans-Italic.ttf"}, {"Helvetica-BoldOblique", "LiberationSans-BoldItalic.ttf"},
      {"Arial", "LiberationSans-Regular.ttf"},           {"Arial,Bold", "LiberationSans-Bold.ttf"},
      {"Arial-BoldMT", "LiberationSans-Bold.ttf"},       {"ArialMT", "LiberationSans-Regular.ttf"},
      {"Times-Roman", "LiberationSerif-Regular.ttf"},    {"Times-Bold", "LiberationSerif-Bold.ttf"},
      {"Times-Italic", "LiberationSerif-Italic.ttf"},    {"Times-BoldItalic", "LiberationSerif-BoldItalic.ttf"},
      {"Courier", nullptr},                              {"Courier-Bold", nullptr},
      {"Courier-Oblique", nullptr},                      {"Courier-BoldOblique", nullptr},
  };
  const Face* face = nullptr;
  for (const auto& f : kFaces)
    if (base == f.name) face = &f;
  if (!face) return std::nullopt;
  LarghezzeSemplici s;
  // This holds for both branches, so the widths read from a file must start at code 32 as well.
  s.first_code = 32;
  if (!face->file) {
    // 224 entries cover codes 32 to 255; missing_width gives the codes below 32 the same pitch.
    s.widths.assign(224, 600.0f);
    s.missing_width = 600;
  } else {
    static std::mutex mu;
    static std::map<std::string, std::optional<std::vector<float>>> cache;
    // Held through the file read and the copy below, so threads asking for the same face neither
    // read it twice nor touch the map together.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(face->file);
    if (it == cache.end()) {
      std::optional<std::vector<float>> widths;
      std::ifstream in(watermark_font_dir() + "/liberation2/" + face->file, std::ios::binary);
      std::string ttf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (auto w = truetype_winansi_widths(ttf)) widths = std::vector<float>(w->begin(), w->end());
      // A failure is cached too, as an empty entry, so a face that could not be read is not tried
      // again while the process runs.
      it = cache.emplace(face->file, std::move(widths)).first;
    }
    if (!it->second) return std::nullopt;
    s.widths = *it->second;
  }
  LarghezzeFont f;
  f.forma = std::move(s);
  return f;
}

// In thousandths of the font size, measured from the baseline, with descent zero or negative.
struct VerticalMetrics {
  float ascent, descent;
};

// Ascender and descender of the standard fonts (their font programs'
// metrics, in thousandths of the size), for files that name them without a
// font descriptor.
std::optional<VerticalMetrics> standard_font_metrics(std::string base) {
  if (auto plus = base.find('+'); plus != std::string::npos) base = base.substr(plus + 1);
  // A prefix is enough here, unlike the exact names of the width table: "Arial-Black" gets Arial's
  // metrics.
  auto starts = [&](const char* p) { return base.rfind(p, 0) == 0; };
  if (starts("Helvetica") || starts("Arial")) return VerticalMetrics{718, -207};
  if (starts("Times")) return VerticalMetrics{683, -217};
  if (starts("Courier")) return VerticalMetrics{629, -157};
  return std::nullopt;
}

// The descriptor's /Ascent and /Descent when both are plausible for a font
// (a glyph reaches up, not more than two sizes, and down at most one).
std::optional<VerticalMetrics> descriptor_metrics(QPDFObjectHandle descriptor) {
  if (!descriptor.isDictionary()) return std::nullopt;
  auto a = numero(descriptor.getKey("/Ascent")), d = numero(descriptor.getKey("/Descent"));
  // Both values are taken or neither. A descriptor with 0 for both, or with a descent written as
  // positive 207, is refused, and the caller turns to the standard metrics.
  if (!a || !d || !(*a > 0 && *a <= 2000) || !(*d <= 0 && *d >= -1000)) return std::nullopt;
  return VerticalMetrics{*a, *d};
}

void set_vertical_metrics(LarghezzeFont& f, QPDFObjectHandle font, QPDFObjectHandle descriptor) {
  // Type3 descriptors measure in glyph space; their size is unknown here.
  if (font.getKey("/Subtype").isNameAndEquals("/Type3")) return;
  auto m = descriptor_metrics(descriptor);
  if (!m) {
    auto base = font.getKey("/BaseFont");
    // qpdf names keep their leading slash, which the tables do not have.
    if (base.isName()) m = standard_font_metrics(base.getName().substr(1));
  }
  // With no source for the metrics, the font keeps the ascent and descent it was created with.
  if (!m) return;
  // Stored as fractions of the font size: 718 becomes 0.718.
  f.ascent = m->ascent / 1000.0f;
  f.descent = m->descent / 1000.0f;
}

void add_fonts_of(QPDF& pdf, QPDFObjectHandle resources, FontiPagina& out) {
  if (!resources.isDictionary()) return;
  auto fonts = resources.getKey("/Font");
  if (!fonts.isDictionary()) return;
  for (const auto& key : fonts.getKeys()) {
    std::string bare = key.substr(1);
    if (out.fonts.count(bare)) continue;  // a nearer level already named it
    auto font = fonts.getKey(key);
    if (!font.isDictionary()) continue;
    // A font whose widths cannot be read is not entered, so its name stays open to a later level.
    if (auto w = LarghezzeFont::dal_dizionario(pdf, font)) out.fonts.emplace(std::move(bare), std::move(*w));
  }
}

}  // namespace

std::optional<LarghezzeFont> LarghezzeFont::dal_dizionario(QPDF&, QPDFObjectHandle font) {
  try {
    if (!font.isDictionary()) return std::nullopt;
    auto subtype = font.getKey("/Subtype");
    if (!subtype.isIndirect() && subtype.isNameAndEquals("/Type0")) {
      // A composite font keeps its widths and descriptor in its descendant, and the first array
      // item is the one read.
      auto descendants = font.getKey("/DescendantFonts");
      if (!descendants.isArray() || descendants.getArrayNItems() == 0) return std::nullopt;
      auto d = descendants.getArrayItem(0);
      if (!d.isDictionary()) return std::nullopt;
      LarghezzeFont f;
      f.forma = read_cid_widths(d);
      // The descriptor is the descendant's, but /BaseFont is still read from the outer font.
      set_vertical_metrics(f, font, d.getKey("/FontDescriptor"));
      return f;
    }
    auto widths = font.getKey("/Widths");
    if (!widths.isArray() || widths.getArrayNItems() == 0) {
      auto base = font.getKey("/BaseFont");
      // Only a Type1 font may lack /Widths, and then its name must be a standard one; otherwise
      // nothing is returned, rather than guessed widths.
      if (!subtype.isNameAndEquals("/Type1") || !base.isName()) return std::nullopt;
      auto f = standard_font_widths(base.getName().substr(1));
      if (f) set_vertical_metrics(*f, font, font.getKey("/FontDescriptor"));
      return f;
    }
    Semplice s;
    int n = widths.getArrayNItems();
    s.widths.reserve(n);
    // A non-number counts as 0 instead of being skipped, because the position in the array decides
    // the code; skipping would shift every later width.
    for (int i = 0; i < n; ++i) s.widths.push_back(numero(widths.getArrayItem(i)).value_or(0.0f));
    auto fc = font.getKey("/FirstChar");
    s.first_code = fc.isInteger() ? fc.getIntValue() : 0;
    auto fd = font.getKey("/FontDescriptor");
    if (fd.isDictionary()) {
      if (auto mw = numero(fd.getKey("/MissingWidth"))) s.missing_width = *mw;
    }
    LarghezzeFont f;
    f.forma = std::move(s);
    set_vertical_metrics(f, font, fd);
    // Type3 widths are in glyph space; /FontMatrix maps them to text space.
    if (subtype.isNameAndEquals("/Type3")) {
      auto fm = font.getKey("/FontMatrix");
      if (fm.isArray() && fm.getArrayNItems() >= 1) {
        // Only the horizontal factor is used, without its sign, so a mirrored matrix does not turn
        // widths negative. A zero or non-finite entry leaves the default scale.
        if (auto a = numero(fm.getArrayItem(0)); a && std::isfinite(*a) && *a != 0) f.scale = std::fabs(static_cast<double>(*a));
      }
    }
    return f;
  } catch (const std::exception&) {
    // Caught per font, so one damaged dictionary does not cost the page its other fonts.
    return std::nullopt;
  }
}

float LarghezzeFont::width_of(uint32_t code) const {
  if (const auto* s = std::get_if<Semplice>(&forma)) {
    // Signed arithmetic lets a code below first_code come out negative instead of wrapping. With
    // first_code 32, code 65 reads entry 33, and code 10 gives -22 and so missing_width.
    int64_t idx = static_cast<int64_t>(code) - s->first_code;
    if (idx >= 0 && idx < static_cast<int64_t>(s->widths.size())) return s->widths[static_cast<size_t>(idx)];
    return s->missing_width;
  }
  const auto& c = std::get<Cid>(forma);
  auto it = c.widths.find(code);
  return it == c.widths.end() ? c.default_width : it->second;
}

std::vector<uint32_t> LarghezzeFont::codes_of(std::string_view bytes) const {
  std::vector<uint32_t> codes;
  if (!is_cid()) {
    codes.reserve(bytes.size());
    for (unsigned char b : bytes) codes.push_back(b);
    return codes;
  }
  codes.reserve((bytes.size() + 1) / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // Two bytes make one code, high byte first: 01 41 is 321. A last byte without a partner stands
    // as a code of its own, so 00 41 42 gives 65 and 66.
    if (i + 1 < bytes.size())
      codes.push_back((static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]));
    else
      codes.push_back(static_cast<unsigned char>(bytes[i]));
  }
  return codes;
}

FontiPagina FontiPagina::della_pagina(QPDF& pdf, QPDFObjGen page_id) {
  FontiPagina out;
  try {
    auto page = pdf.getObject(page_id);
    // The order matters: add_fonts_of keeps the name it meets first, so nearer resources have to
    // come before inherited ones.
    for (auto& res : inherited_resource_chain(page)) add_fonts_of(pdf, res, out);
  } catch (const std::exception&) {
    // Fonts already collected are dropped as well, so the caller gets no partial set.
    return {};
  }
  return out;
}

FontiPagina FontiPagina::dalle_risorse(QPDF& pdf, QPDFObjectHandle resources) {
  FontiPagina out;
  try {
    // Only this dictionary is read; no inherited level fills in names it lacks.
    add_fonts_of(pdf, resources, out);
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::annotations

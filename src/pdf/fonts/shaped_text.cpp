#include "src/pdf/fonts/shaped_text.h"

#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <hb-subset.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>

#include "src/pdf/fonts/lifted_glyphs.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/fonts/type0_font.h"
#include "src/pdf/fonts/watermark_font.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::shaped_text {

namespace {

using OH = QPDFObjectHandle;

template <typename T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* p) const { Destroy(p); }
};
using Blob = std::unique_ptr<hb_blob_t, Deleter<hb_blob_t, hb_blob_destroy>>;
using HbFace = std::unique_ptr<hb_face_t, Deleter<hb_face_t, hb_face_destroy>>;
using HbFont = std::unique_ptr<hb_font_t, Deleter<hb_font_t, hb_font_destroy>>;
using HbBuffer = std::unique_ptr<hb_buffer_t, Deleter<hb_buffer_t, hb_buffer_destroy>>;
using SubsetInput = std::unique_ptr<hb_subset_input_t, Deleter<hb_subset_input_t, hb_subset_input_destroy>>;
using FcPat = std::unique_ptr<FcPattern, Deleter<FcPattern, FcPatternDestroy>>;
using FcSet = std::unique_ptr<FcFontSet, Deleter<FcFontSet, FcFontSetDestroy>>;
using FcChars = std::unique_ptr<FcCharSet, Deleter<FcCharSet, FcCharSetDestroy>>;

// The fixed metrics every embedded face is described with.
OH descriptor_entries() {
  return OH::parse(
      "<< /Flags 32 /FontBBox [-1000 -300 1000 1000] /ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 "
      "/StemV 80 >>");
}

// One face read from a file: its bytes, HarfBuzz's view of them and, once a
// glyph of it is drawn, its font in the document.
struct Face {
  std::string path;
  std::string data;
  HbFace face;
  HbFont font;
  unsigned upem = 1000;
  unsigned glyph_count = 0;  // the face's own; ours are numbered after them
  std::vector<lifted_glyphs::Lift> lifts;  // what each of ours draws
  std::vector<int> widths;                 // and its advance (its glyph's when negative)
  std::map<std::tuple<unsigned, int, int, int>, unsigned> variant_ids;
  std::unique_ptr<type0_font::Type0Font> pdf_font;

  static std::unique_ptr<Face> load(const std::string& path) {
    auto bytes = fs_util::read_file(path);
    if (!bytes.ok()) return nullptr;
    auto f = std::make_unique<Face>();
    f->path = path;
    f->data = std::move(bytes).value();
    // Collections and CFF outlines cannot go into a FontFile2.
    if (f->data.size() < 12 || f->data.compare(0, 4, "ttcf") == 0) return nullptr;
    Blob blob(hb_blob_create(f->data.data(), static_cast<unsigned>(f->data.size()), HB_MEMORY_MODE_READONLY, nullptr,
                             nullptr));
    f->face.reset(hb_face_create(blob.get(), 0));
    f->glyph_count = hb_face_get_glyph_count(f->face.get());
    if (f->glyph_count == 0) return nullptr;
    Blob glyf(hb_face_reference_table(f->face.get(), HB_TAG('g', 'l', 'y', 'f')));
    if (hb_blob_get_length(glyf.get()) == 0) return nullptr;
    f->upem = std::max(1u, hb_face_get_upem(f->face.get()));
    f->font.reset(hb_font_create(f->face.get()));
    hb_font_set_scale(f->font.get(), int(f->upem), int(f->upem));
    return f;
  }

  bool has(char32_t c) const {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(font.get(), c, &g) && g != 0;
  }
  // Thousandths of an em.
  double ems(hb_position_t v) const { return double(v) * 1000.0 / upem; }
  int advance(unsigned glyph) const {
    if (glyph >= glyph_count && glyph - glyph_count < widths.size() && widths[glyph - glyph_count] >= 0)
      return widths[glyph - glyph_count];
    return int(std::lround(ems(hb_font_get_glyph_h_advance(font.get(), source(glyph)))));
  }

  // The glyph that draws `glyph` lifted by `dy` font units with an advance
  // of `width` thousandths of an em (its own when negative): one of ours
  // after the face's own, or `glyph` itself when it needs none or no
  // number is free.
  unsigned variant(unsigned glyph, int dx, int dy, double width) {
    const int w = width < 0 ? -1 : int(std::lround(width));
    if (dx == 0 && dy == 0 && (w < 0 || w == advance(glyph))) return glyph;
    auto [it, fresh] = variant_ids.try_emplace({glyph, dx, dy, w}, glyph);
    if (fresh && glyph_count + lifts.size() < 65535) {
      it->second = unsigned(glyph_count + lifts.size());
      lifts.push_back({glyph, dx, dy});
      widths.push_back(w);
    }
    return it->second;
  }
  // The face's glyph a glyph number draws.
  unsigned source(unsigned glyph) const {
    return glyph >= glyph_count && glyph - glyph_count < lifts.size() ? lifts[glyph - glyph_count].glyph : glyph;
  }

  std::string subset(const std::vector<unsigned>& glyphs) const {
    SubsetInput input(hb_subset_input_create_or_fail());
    if (!input) return {};
    hb_set_t* set = hb_subset_input_glyph_set(input.get());
    for (unsigned g : glyphs) hb_set_add(set, source(g));
    for (const auto& l : lifts) hb_set_add(set, l.glyph);
    // Codes name glyphs through the CIDToGIDMap: the numbers must stay.
    hb_subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    HbFace out(hb_subset_or_fail(face.get(), input.get()));
    if (!out) return {};
    Blob blob(hb_face_reference_blob(out.get()));
    unsigned n = 0;
    const char* bytes = hb_blob_get_data(blob.get(), &n);
    if (!bytes) return {};
    std::string program(bytes, n);
    if (lifts.empty()) return program;
    std::string with_lifts = lifted_glyphs::add_lifted_glyphs(program, glyph_count, lifts);
    return with_lifts.empty() ? program : with_lifts;
  }
};

std::mutex fontconfig_mutex;

// The file of the system's face that fontconfig ranks first among those
// holding `c` (plain TrueType files only); nothing when none has it.
std::optional<std::string> system_face_for(char32_t c) {
  std::lock_guard<std::mutex> lock(fontconfig_mutex);
  static FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  FcPat pattern(FcPatternCreate());
  FcChars wanted(FcCharSetCreate());
  FcCharSetAddChar(wanted.get(), c);
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  FcSet fonts(FcFontSort(config, pattern.get(), FcFalse, nullptr, &result));
  if (!fonts) return std::nullopt;
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* f = fonts->fonts[i];
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    FcChar8* format = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(f, FC_CHARSET, 0, &has) != FcResultMatch || !FcCharSetHasChar(has, c)) continue;
    if (FcPatternGetString(f, FC_FILE, 0, &file) != FcResultMatch) continue;
    if (FcPatternGetInteger(f, FC_INDEX, 0, &index) == FcResultMatch && index != 0) continue;
    if (FcPatternGetString(f, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
        std::string_view(reinterpret_cast<const char*>(format)) != "TrueType")
      continue;
    return std::string(reinterpret_cast<const char*>(file));
  }
  return std::nullopt;
}

bool is_mark_or_joiner(char32_t c) {
  const auto cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
  return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
         cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK || cat == HB_UNICODE_GENERAL_CATEGORY_FORMAT ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

hb_script_t script_of(char32_t c) { return hb_unicode_script(hb_unicode_funcs_get_default(), c); }

bool neutral_script(hb_script_t s) {
  return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// The characters shown: control characters (line breaks, tabs) as spaces.
std::u32string drawable_text(const std::string& utf8) {
  std::u32string out;
  for (char32_t c : text::utf8_to_u32(utf8)) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) c = U' ';
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    out.push_back(c);
  }
  return out;
}

FriBidiParType fribidi_direction(Direction d) {
  switch (d) {
    case Direction::LeftToRight: return FRIBIDI_PAR_LTR;
    case Direction::RightToLeft: return FRIBIDI_PAR_RTL;
    case Direction::FromText: break;
  }
  return FRIBIDI_PAR_ON;
}

// Bidi embedding levels of a paragraph in direction `paragraph`.
std::vector<FriBidiLevel> bidi_levels(const std::u32string& text, Direction paragraph) {
  const FriBidiStrIndex n = static_cast<FriBidiStrIndex>(text.size());
  std::vector<FriBidiLevel> levels(text.size(), 0);
  if (n == 0) return levels;
  std::vector<FriBidiChar> chars(text.begin(), text.end());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  fribidi_get_bidi_types(chars.data(), n, types.data());
  fribidi_get_bracket_types(chars.data(), n, types.data(), brackets.data());
  FriBidiParType direction = fribidi_direction(paragraph);
  if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &direction, levels.data()))
    std::fill(levels.begin(), levels.end(), 0);
  return levels;
}

// A glyph to draw: its lift off the baseline (font units), its place along
// the line (thousandths of an em) and the span it belongs to, if any.
struct Drawn {
  unsigned glyph;
  int shift;  // font units
  int lift;
  std::u32string show;
  double x;
  int span;
  unsigned cluster;
  double width = -1;  // its advance when not its glyph's own
};

struct Run {
  size_t start = 0, end = 0;
  size_t face = 0;
  FriBidiLevel level = 0;
  hb_script_t script = HB_SCRIPT_COMMON;
};

// Runs in visual order: from the highest level down to the lowest odd one,
// every stretch of runs at that level or above is reversed.
void reorder_visually(std::vector<Run>& runs) {
  if (runs.empty()) return;
  int high = 0, low_odd = 256;
  for (const Run& r : runs) {
    high = std::max(high, int(r.level));
    if (r.level % 2) low_odd = std::min(low_odd, int(r.level));
  }
  for (int level = high; level >= low_odd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + long(i), runs.begin() + long(j));
      i = j;
    }
  }
}

}  // namespace

struct Shaper::State {
  QPDF& doc;
  std::vector<std::unique_ptr<Face>> faces;   // [0]: the family's face, when readable
  std::map<std::string, size_t> by_path;
  std::map<char32_t, std::optional<size_t>> by_char;
  bool finished = false;

  State(QPDF& d, std::string_view family) : doc(d) {
    face_at(annotations::watermark_unicode_face_file(family));
  }

  std::optional<size_t> face_at(const std::string& path) {
    if (auto it = by_path.find(path); it != by_path.end()) return it->second;
    auto f = Face::load(path);
    if (!f) return std::nullopt;
    faces.push_back(std::move(f));
    by_path[path] = faces.size() - 1;
    return faces.size() - 1;
  }

  // The face that draws `c`: the family's when it has it, else the system's
  // best; nothing when no face here has it.
  std::optional<size_t> face_for(char32_t c) {
    if (auto it = by_char.find(c); it != by_char.end()) return it->second;
    // The family's face, DejaVu Sans (the broadest of the faces the
    // families use), then whatever the system has.
    std::optional<size_t> found;
    if (!faces.empty() && faces[0]->has(c)) found = 0;
    if (!found) found = face_at(annotations::watermark_font_dir() + "/dejavu/DejaVuSans.ttf");
    if (found && !faces[*found]->has(c)) found.reset();
    if (!found)
      if (auto path = system_face_for(c)) found = face_at(*path);
    if (found && !faces[*found]->has(c)) found.reset();
    by_char[c] = found;
    return found;
  }

  std::vector<Run> runs_of(const std::u32string& text, Direction paragraph, std::u32string& missing);
  HbBuffer shape_run(const std::u32string& text, const Run& run);

  type0_font::Type0Font& pdf_font(Face& f) {
    if (!f.pdf_font) {
      type0_font::Program p;
      std::string stem = f.path.substr(f.path.find_last_of('/') + 1);
      stem = stem.substr(0, stem.find('.'));
      p.base_font = "/" + stem;
      p.truetype = f.data;
      p.descriptor = descriptor_entries();
      p.default_width = f.advance(0);
      Face* face = &f;
      p.glyph = [face](char32_t c) {
        hb_codepoint_t g = 0;
        return hb_font_get_nominal_glyph(face->font.get(), c, &g) ? unsigned(g) : 0u;
      };
      p.advance = [face](unsigned g) { return face->advance(g); };
      p.subset = [face](const std::vector<unsigned>& glyphs) { return face->subset(glyphs); };
      f.pdf_font = std::make_unique<type0_font::Type0Font>(doc, std::move(p));
    }
    return *f.pdf_font;
  }
};

Shaper::Shaper(QPDF& doc, std::string_view family) : state_(std::make_unique<State>(doc, family)) {}
Shaper::~Shaper() = default;

// Runs in visual order: one face, one level, one script. Marks, joiners
// and characters of no script stay with the run before them when its face
// has them, so words keep together. Characters no face has go to `missing`.
std::vector<Run> Shaper::State::runs_of(const std::u32string& text, Direction paragraph, std::u32string& missing) {
  const std::vector<FriBidiLevel> levels = bidi_levels(text, paragraph);
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    const hb_script_t script = script_of(c);
    std::optional<size_t> face;
    Run* last = runs.empty() ? nullptr : &runs.back();
    const bool follows = last && last->level == levels[i] && (is_mark_or_joiner(c) || neutral_script(script));
    if (follows && faces[last->face]->has(c)) face = last->face;
    if (!face) face = face_for(c);
    if (!face) {
      if (missing.find(c) == std::u32string::npos) missing.push_back(c);
      face = last && follows ? last->face : 0;
    }
    const bool same_script = !last || neutral_script(script) || neutral_script(last->script) || script == last->script;
    if (last && last->face == *face && last->level == levels[i] && same_script) {
      last->end = i + 1;
      if (neutral_script(last->script)) last->script = script;
    } else {
      runs.push_back(Run{i, i + 1, *face, levels[i], script});
    }
  }
  reorder_visually(runs);
  return runs;
}

// One run shaped by HarfBuzz in its face.
HbBuffer Shaper::State::shape_run(const std::u32string& text, const Run& run) {
  HbBuffer buffer(hb_buffer_create());
  hb_buffer_add_utf32(buffer.get(), reinterpret_cast<const uint32_t*>(text.data()), int(text.size()),
                      unsigned(run.start), int(run.end - run.start));
  hb_buffer_set_direction(buffer.get(), run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer.get(), run.script);
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(faces[run.face]->font.get(), buffer.get(), nullptr, 0);
  return buffer;
}

double Shaper::advance(const std::string& utf8) {
  State& s = *state_;
  const std::u32string text = drawable_text(utf8);
  if (text.empty() || s.faces.empty()) return 0;
  std::u32string missing;
  double sum = 0;
  for (const Run& run : s.runs_of(text, Direction::FromText, missing)) {
    HbBuffer buffer = s.shape_run(text, run);
    unsigned count = 0;
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);
    for (unsigned g = 0; g < count; ++g) sum += s.faces[run.face]->ems(pos[g].x_advance);
  }
  return sum / 1000.0;
}

Line Shaper::shape(const std::string& utf8, Direction paragraph) {
  State& s = *state_;
  Line line;
  line.text = utf8;
  const std::u32string text = drawable_text(utf8);
  if (text.empty() || s.faces.empty()) return line;
  const std::vector<Run> runs = s.runs_of(text, paragraph, line.missing);

  std::map<size_t, size_t> line_font;  // face -> index in line.fonts
  double advance = 0;                  // the pen, thousandths of an em from the line's start
  double at = 0;                       // where the written glyphs and adjustments leave it
  Piece* piece = nullptr;
  std::string codes;
  auto flush_codes = [&] {
    if (codes.empty()) return;
    piece->show.appendItem(OH::newString(codes));
    codes.clear();
  };
  // A TJ adjustment that takes the text position to `x`.
  auto move_to = [&](double x) {
    const double step = std::round((at - x) * 100) / 100;
    if (std::fabs(step) < 0.005) return;
    flush_codes();
    piece->show.appendItem(annotations::real(step));
    at -= step;
  };
  for (const Run& run : runs) {
    Face& face = *s.faces[run.face];
    type0_font::Type0Font& font = s.pdf_font(face);
    auto [fi, fresh] = line_font.try_emplace(run.face, line.fonts.size());
    if (fresh) line.fonts.push_back(font.font());
    HbBuffer buffer = s.shape_run(text, run);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer.get(), &count);

    // Each cluster's characters go with its glyphs. Left to right, the
    // first glyph shows them all and a cluster of several glyphs is also an
    // /ActualText span (its vowel signs may be drawn before its consonant).
    // Right to left, readers turn the drawn glyphs back into logical order,
    // so in logical order each glyph shows one character and the last the
    // rest.
    const bool rtl = run.level % 2;
    std::vector<std::u32string> shows(count);
    std::vector<unsigned> starts;
    for (unsigned g = 0; g < count; ++g) starts.push_back(info[g].cluster);
    std::sort(starts.begin(), starts.end());
    std::map<unsigned, int> glyphs_of;  // cluster -> how many glyphs draw it
    for (unsigned c : starts) ++glyphs_of[c];
    std::map<unsigned, int> span_of;    // cluster of several glyphs -> its span
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    auto cluster_end = [&](unsigned cluster) {
      const size_t at = size_t(std::lower_bound(starts.begin(), starts.end(), cluster) - starts.begin());
      return at + 1 < starts.size() ? size_t(starts[at + 1]) : run.end;
    };
    std::map<unsigned, size_t> handed;  // cluster -> characters handed out
    std::map<unsigned, int> left = glyphs_of;
    for (unsigned k = 0; k < count; ++k) {
      const unsigned g = rtl ? count - 1 - k : k;
      const unsigned c = info[g].cluster;
      const size_t end = cluster_end(c);
      size_t& from = handed.try_emplace(c, size_t(c)).first->second;
      const bool last = --left[c] == 0;
      const size_t take = from >= end ? 0 : (!rtl || last) ? end - from : 1;
      shows[g] = text.substr(from, take);
      if (rtl) std::reverse(shows[g].begin(), shows[g].end());
      from += take;
    }

    // Glyphs as drawn, each at its place along the line (thousandths of an
    // em from its start). A glyph HarfBuzz lifts off the baseline (a vowel
    // mark over a tall letter) is drawn by a glyph of ours that draws it
    // lifted, from the baseline: readers take a glyph off the baseline for
    // text apart from its line (lifted_glyphs.h).
    std::vector<Drawn> drawn;
    std::map<unsigned, double> cluster_right;  // cluster -> where its advance ends
    for (unsigned g = 0; g < count; ++g) {
      const unsigned c = info[g].cluster;
      int span = -1;
      if (!rtl && glyphs_of[c] > 1) {
        auto [it, fresh_span] = span_of.try_emplace(c, int(line.spans.size()));
        if (fresh_span) line.spans.push_back(text::u32_to_utf8(text.substr(c, cluster_end(c) - c)));
        span = it->second;
      }
      // Right to left, a mark moved along the line is drawn from where its
      // cluster starts, the move inside a glyph of ours: readers read a
      // glyph that starts inside the letter before it as a word apart.
      const int dx = rtl && glyphs_of[c] > 1 ? pos[g].x_offset : 0;
      drawn.push_back(Drawn{info[g].codepoint, dx, pos[g].y_offset, shows[g], advance + face.ems(pos[g].x_offset - dx), span, c});
      advance += face.ems(pos[g].x_advance);
      cluster_right[c] = advance;
    }
    // Readers put a span's text from where its first glyph starts to where
    // its last one's advance ends, and read a gap as a space: a span's
    // glyphs are drawn from left to right, the last one reaching its
    // cluster's end (a glyph of ours as wide as that).
    for (auto from = drawn.begin(); from != drawn.end();) {
      auto to = std::find_if(from, drawn.end(), [&](const Drawn& d) { return d.cluster != from->cluster; });
      if (to - from > 1 && from->span >= 0) {
        std::stable_sort(from, to, [](const Drawn& a, const Drawn& b) { return a.x < b.x; });
        Drawn& last = *(to - 1);
        last.width = std::max(0.0, cluster_right[last.cluster] - last.x);
      }
      from = to;
    }
    for (Drawn& d : drawn) d.glyph = face.variant(d.glyph, d.shift, d.lift, d.width);

    for (const Drawn& d : drawn) {
      if (!piece || piece->font != fi->second || piece->span != d.span) {
        if (piece) flush_codes();
        line.pieces.push_back(Piece{fi->second, OH::newArray(), d.span});
        piece = &line.pieces.back();
      }
      move_to(d.x);
      codes += font.glyph_code(d.glyph, d.show);
      at += face.advance(d.glyph);
    }
  }
  // What follows on the line starts where the line's advance ends.
  if (piece) move_to(advance);
  if (piece) flush_codes();
  line.advance = advance / 1000.0;
  return line;
}

void Shaper::finish() {
  if (state_->finished) return;
  state_->finished = true;
  for (auto& f : state_->faces)
    if (f->pdf_font) f->pdf_font->finish();
}

std::u32string missing_characters(std::string_view family, const std::string& utf8) {
  QPDF scratch;
  scratch.emptyPDF();
  Shaper shaper(scratch, family);
  return shaper.shape(utf8).missing;
}

bool joins_previous(char32_t c) { return is_mark_or_joiner(c); }

Direction paragraph_direction(const std::string& utf8) {
  const std::u32string text = drawable_text(utf8);
  std::vector<FriBidiChar> chars(text.begin(), text.end());
  std::vector<FriBidiCharType> types(text.size());
  fribidi_get_bidi_types(chars.data(), FriBidiStrIndex(text.size()), types.data());
  const FriBidiParType found = fribidi_get_par_direction(types.data(), FriBidiStrIndex(text.size()));
  return FRIBIDI_IS_RTL(found) ? Direction::RightToLeft : Direction::LeftToRight;
}

bool has_right_to_left(const std::string& utf8) {
  for (char32_t c : text::utf8_to_u32(utf8))
    if (FRIBIDI_IS_LETTER(fribidi_get_bidi_type(c)) && FRIBIDI_IS_RTL(fribidi_get_bidi_type(c))) return true;
  return false;
}

std::vector<DirectedRun> visual_runs(const std::u32string& line, Direction paragraph) {
  const std::vector<FriBidiLevel> levels = bidi_levels(line, paragraph);
  std::vector<Run> runs;
  for (size_t i = 0; i < line.size(); ++i) {
    if (!runs.empty() && runs.back().level == levels[i]) runs.back().end = i + 1;
    else runs.push_back(Run{i, i + 1, 0, levels[i], HB_SCRIPT_COMMON});
  }
  reorder_visually(runs);
  std::vector<DirectedRun> out;
  for (const Run& r : runs) out.push_back(DirectedRun{r.start, r.end, r.level % 2 == 1});
  return out;
}

Status check_characters(const std::vector<NewText>& texts) {
  QPDF scratch;
  scratch.emptyPDF();
  std::map<std::string, std::unique_ptr<Shaper>> shapers;
  std::u32string missing;
  for (const NewText& t : texts) {
    auto& shaper = shapers[t.family];
    if (!shaper) shaper = std::make_unique<Shaper>(scratch, t.family);
    for (char32_t c : shaper->shape(t.utf8).missing)
      if (missing.find(c) == std::u32string::npos) missing.push_back(c);
  }
  if (missing.empty()) return ok_status();
  std::string named;
  for (char32_t c : missing) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    named.append(named.empty() ? "" : ", ").append(code);
  }
  return KavroError::pdf_coded("missing_characters",
                               "Nessun font di questo computer contiene questi caratteri: " + named);
}

annotations::Operations line_operations(const Line& line, const std::vector<std::string>& names, double size) {
  annotations::Operations ops;
  std::optional<size_t> font;
  int span = -1;
  for (const Piece& p : line.pieces) {
    if (p.font >= names.size()) continue;
    if (p.span != span) {
      if (span >= 0) ops.emplace_back("EMC");
      span = p.span;
      if (span >= 0 && size_t(span) < line.spans.size()) {
        OH props = OH::newDictionary();
        props.replaceKey("/ActualText", OH::newUnicodeString(line.spans[size_t(span)]));
        ops.emplace_back("BDC", std::vector<OH>{annotations::name("Span"), props});
      } else {
        span = -1;
      }
    }
    if (font != p.font)
      ops.emplace_back("Tf", std::vector<OH>{annotations::name(names[p.font]), annotations::real(size)});
    font = p.font;
    ops.emplace_back("TJ", std::vector<OH>{p.show});
  }
  if (span >= 0) ops.emplace_back("EMC");
  return ops;
}

}  // namespace kavro_desktop_lib::pdf::shaped_text

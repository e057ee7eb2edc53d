#include "src/pdf/redaction/text_removal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "src/pdf/content/resources.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

struct Matrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Applies m1 first, then m2.
Matrix mul(const Matrix& m1, const Matrix& m2) {
  return {m1.a * m2.a + m1.b * m2.c,        m1.a * m2.b + m1.b * m2.d,        m1.c * m2.a + m1.d * m2.c,
          m1.c * m2.b + m1.d * m2.d,        m1.e * m2.a + m1.f * m2.c + m2.e, m1.e * m2.b + m1.f * m2.d + m2.f};
}

Matrix translate(float tx, float ty) { return {1, 0, 0, 1, tx, ty}; }

Matrix matrix_of(const std::vector<QPDFObjectHandle>& a, size_t from = 0) {
  return {number_or_zero(a[from]),     number_or_zero(a[from + 1]), number_or_zero(a[from + 2]),
          number_or_zero(a[from + 3]), number_or_zero(a[from + 4]), number_or_zero(a[from + 5])};
}

struct Box {
  float l, b, r, t;
};

// The upright box of the text-space rectangle [x0,x1] x [y0,y1] under m.
Box box_of(const Matrix& m, float x0, float x1, float y0, float y1) {
  float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
  Box out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < 4; ++i) {
    float px = m.a * xs[i] + m.c * ys[i] + m.e;
    float py = m.b * xs[i] + m.d * ys[i] + m.f;
    out.l = std::min(out.l, px);
    out.r = std::max(out.r, px);
    out.b = std::min(out.b, py);
    out.t = std::max(out.t, py);
  }
  return out;
}

bool overlaps(const Box& g, const Rectangle& r) { return g.l < r.right && g.r > r.left && g.b < r.top && g.t > r.bottom; }

// The part of the graphics state the remover needs; q/Q save all of it.
struct TextParams {
  std::optional<std::string> font;
  float size = 12;
  float tc = 0, tw = 0, th = 1, tl = 0, rise = 0;
};
struct GState {
  Matrix ctm;
  TextParams text;
  // Where in the content the fill and stroke colours in force were set to a
  // pattern (the index of that scn or SCN), or -1 for any other colour.
  long fill_pattern = -1, stroke_pattern = -1;
  float line_width = 1;
};

Box no_box() { return {INFINITY, INFINITY, -INFINITY, -INFINITY}; }

void grow(Box& box, const Matrix& m, float x, float y) {
  const float px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
  box.l = std::min(box.l, px);
  box.r = std::max(box.r, px);
  box.b = std::min(box.b, py);
  box.t = std::max(box.t, py);
}

// The inverse of m; nothing when it has none.
std::optional<Matrix> inverse(const Matrix& m) {
  const double det = double(m.a) * m.d - double(m.b) * m.c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  const double a = m.d / det, b = -m.b / det, c = -m.c / det, d = m.a / det;
  return Matrix{float(a), float(b), float(c), float(d), float(-(m.e * a + m.f * c)), float(-(m.e * b + m.f * d))};
}

struct Glyph {
  size_t item;         // index of its string among the run's items
  size_t begin, end;   // its bytes in that string
  float x0, x1;        // text-space extent along the baseline
  double compensation; // TJ number that moves as far as the glyph did
  bool removed = false;
};

class Walker {
 public:
  Walker(const std::vector<Rectangle>& rects, bool baseline_mode) : rects_(rects), baseline_(baseline_mode) {}

  // Do operators: answers true when it changed the operation.
  std::function<bool(Operation&, const GState&)> on_do;
  // The property list a BDC names (from the resources' /Properties).
  std::function<QPDFObjectHandle(const std::string&)> named_properties;
  std::set<std::string> inlined_properties;  // names whose BDC now carries an inline copy
  std::set<long long> cut_mcids;              // marked-content ids around cut glyphs
  std::vector<QPDFObjGen> replaced_properties;  // named lists (objects) now copied inline
  std::vector<CutRun> cut_runs;                 // runs the baseline test took
  // The scn and SCN operations (by index in the content) whose pattern
  // paints a path that meets rectangles, with the parts it meets them in.
  std::map<size_t, std::vector<Rectangle>> pattern_hits;
  size_t text_ops = 0;

  void run(Operations& ops, const FontiPagina& fonts, GState gs) {
    Operations out;
    out.reserve(ops.size() + 4);
    // Open marked-content sequences: the place in `out` of each BDC (SIZE_MAX
    // for a BMC), so the texts they carry can go with the glyphs they describe.
    std::vector<size_t> marked;
    auto glyphs_cut = [&] {
      for (size_t at : marked)
        if (at != SIZE_MAX) drop_replacement_texts(out[at]);
    };
    std::vector<GState> stack;
    bool in_text = false;
    Matrix tm, tlm;
    auto next_line = [&] {
      tlm = mul(translate(0, -gs.text.tl), tlm);
      tm = tlm;
    };
    for (auto& op : ops) {
      const std::string& n = op.op;
      auto& a = op.operands;
      std::optional<Operation> extra;  // a TJ that follows a changed ' or "
      if (n == "q") {
        stack.push_back(gs);
      } else if (n == "Q") {
        if (!stack.empty()) {
          gs = stack.back();
          stack.pop_back();
        }
      } else if (n == "cm") {
        if (a.size() >= 6) gs.ctm = mul(matrix_of(a), gs.ctm);
      } else if (n == "w") {
        if (!a.empty()) gs.line_width = number_or_zero(a[0]);
      } else if (n == "scn" || n == "SCN") {
        const long at = !a.empty() && a.back().isName() ? static_cast<long>(out.size()) : -1;
        (n == "scn" ? gs.fill_pattern : gs.stroke_pattern) = at;
      } else if (n == "g" || n == "rg" || n == "k" || n == "sc" || n == "cs") {
        gs.fill_pattern = -1;
      } else if (n == "G" || n == "RG" || n == "K" || n == "SC" || n == "CS") {
        gs.stroke_pattern = -1;
      } else if (!in_text && is_path_operator(n)) {
        trace(n, a, gs.ctm);
      } else if (!in_text && is_painting_operator(n)) {
        paint(n, gs);
      } else if (n == "BT") {
        tm = tlm = Matrix{};
        in_text = true;
      } else if (n == "ET") {
        in_text = false;
      } else if (n == "Tf") {
        if (a.size() >= 2) {
          gs.text.size = number_or_zero(a[1]);
          if (a[0].isName())
            gs.text.font = a[0].getName().substr(1);
          else
            gs.text.font.reset();
        }
      } else if (n == "Tc" || n == "Tw" || n == "TL" || n == "Tz" || n == "Ts") {
        if (!a.empty()) {
          float v = number_or_zero(a[0]);
          if (n == "Tc") gs.text.tc = v;
          else if (n == "Tw") gs.text.tw = v;
          else if (n == "TL") gs.text.tl = v;
          else if (n == "Ts") gs.text.rise = v;
          else gs.text.th = v / 100.0f;
        }
      } else if (n == "BMC" || n == "BDC") {
        marked.push_back(n == "BDC" ? out.size() : SIZE_MAX);
      } else if (n == "EMC") {
        if (!marked.empty()) marked.pop_back();
      } else if (n == "Do") {
        if (on_do && on_do(op, gs)) glyphs_cut();
      } else if (in_text) {
        if (n == "Td" || n == "TD") {
          if (a.size() >= 2) {
            float tx = number_or_zero(a[0]), ty = number_or_zero(a[1]);
            tlm = mul(translate(tx, ty), tlm);
            tm = tlm;
            if (n == "TD") gs.text.tl = -ty;
          }
        } else if (n == "Tm") {
          if (a.size() >= 6) tm = tlm = matrix_of(a);
        } else if (n == "T*") {
          next_line();
        } else if (n == "Tj" || n == "TJ") {
          QPDFObjectHandle arr;
          if (!a.empty() && show(a[0], n == "TJ", fonts, gs, tm, arr)) {
            op = Operation("TJ", {arr});
            ++text_ops;
            glyphs_cut();
          }
        } else if (n == "'") {
          next_line();
          QPDFObjectHandle arr;
          if (!a.empty() && show(a[0], false, fonts, gs, tm, arr)) {
            a[0] = QPDFObjectHandle::newString("");
            extra = Operation("TJ", {arr});
            ++text_ops;
            glyphs_cut();
          }
        } else if (n == "\"") {
          // aw ac string ": word and character spacing are set first.
          if (a.size() >= 2) {
            gs.text.tw = number_or_zero(a[0]);
            gs.text.tc = number_or_zero(a[1]);
          }
          next_line();
          QPDFObjectHandle arr;
          if (a.size() > 2 && show(a[2], false, fonts, gs, tm, arr)) {
            a[2] = QPDFObjectHandle::newString("");
            extra = Operation("TJ", {arr});
            ++text_ops;
            glyphs_cut();
          }
        }
      }
      out.push_back(std::move(op));
      if (extra) out.push_back(std::move(*extra));
    }
    ops.swap(out);
  }

 private:
  static bool is_path_operator(const std::string& n) {
    return n == "m" || n == "l" || n == "c" || n == "v" || n == "y" || n == "re" || n == "h";
  }
  static bool is_painting_operator(const std::string& n) {
    return n == "f" || n == "F" || n == "f*" || n == "S" || n == "s" || n == "B" || n == "B*" || n == "b" ||
           n == "b*" || n == "n";
  }

  // The page-space box of the path being built.
  void trace(const std::string& n, const std::vector<QPDFObjectHandle>& a, const Matrix& ctm) {
    if (n == "re" && a.size() >= 4) {
      const float x = number_or_zero(a[0]), y = number_or_zero(a[1]);
      const float w = number_or_zero(a[2]), h = number_or_zero(a[3]);
      grow(path_, ctm, x, y);
      grow(path_, ctm, x + w, y);
      grow(path_, ctm, x, y + h);
      grow(path_, ctm, x + w, y + h);
      return;
    }
    for (size_t i = 0; i + 1 < a.size(); i += 2) grow(path_, ctm, number_or_zero(a[i]), number_or_zero(a[i + 1]));
  }

  // A path painted with a pattern that meets rectangles: where it meets them.
  void paint(const std::string& n, const GState& gs) {
    const bool fills = n != "S" && n != "s" && n != "n";
    const bool strokes = n == "S" || n == "s" || n == "B" || n == "B*" || n == "b" || n == "b*";
    auto hit = [&](long at, Box box) {
      if (at < 0 || !(box.l <= box.r && box.b <= box.t)) return;
      for (const auto& r : rects_)
        if (overlaps(box, r))
          pattern_hits[static_cast<size_t>(at)].push_back(
              {std::max(box.l, r.left), std::max(box.b, r.bottom), std::min(box.r, r.right), std::min(box.t, r.top)});
    };
    if (fills) hit(gs.fill_pattern, path_);
    if (strokes) {
      // Half the line on each side, in page space at the widest scale.
      const float half = std::fabs(gs.line_width) / 2 *
                         std::max(std::hypot(gs.ctm.a, gs.ctm.b), std::hypot(gs.ctm.c, gs.ctm.d)) + 1;
      hit(gs.stroke_pattern, Box{path_.l - half, path_.b - half, path_.r + half, path_.t + half});
    }
    path_ = no_box();
  }

  // A BDC's property list without /ActualText, /Alt and /E, the texts that
  // stand in for its content: a list given inline loses them in place, a
  // named one is replaced by an inline copy (the shared resource stays as
  // it is for other content). Optional-content markers are left alone.
  void drop_replacement_texts(Operation& bdc) {
    auto& a = bdc.operands;
    if (a.size() < 2) return;
    if (a[0].isName() && a[0].getName() == "/OC") return;
    QPDFObjectHandle props = a[1];
    std::string named;
    if (props.isName()) {
      if (!named_properties) return;
      named = props.getName();
      props = named_properties(named);
    }
    if (!props.isDictionary()) return;
    if (props.getKey("/MCID").isInteger()) cut_mcids.insert(props.getKey("/MCID").getIntValue());
    bool carries = false;
    for (const char* k : {"/ActualText", "/Alt", "/E"}) carries |= props.hasKey(k);
    if (!carries) return;
    QPDFObjectHandle kept = a[1].isDictionary() && !a[1].isIndirect() ? a[1] : props.shallowCopy();
    for (const char* k : {"/ActualText", "/Alt", "/E"}) kept.removeKey(k);
    a[1] = kept;
    if (!named.empty()) {
      inlined_properties.insert(named);
      if (props.isIndirect()) replaced_properties.push_back(props.getObjGen());
    }
  }

  // Measures one run, advances tm past it and, when glyphs of it must go,
  // answers true with the TJ array that replaces it.
  bool show(QPDFObjectHandle operand, bool is_array, const FontiPagina& fonts, const GState& gs, Matrix& tm,
            QPDFObjectHandle& replacement) {
    std::vector<QPDFObjectHandle> items;
    if (is_array) {
      if (!operand.isArray()) return false;
      items = operand.getArrayAsVector();
    } else {
      if (!operand.isString()) return false;
      items.push_back(operand);
    }
    const TextParams& tp = gs.text;
    const LarghezzeFont* lf = tp.font ? fonts.find(*tp.font) : nullptr;
    const bool cid = lf && lf->is_cid();
    const float S = tp.size > 0 ? tp.size : 12.0f;
    const float real_size = tp.size;

    std::vector<Glyph> glyphs;
    std::vector<std::string> bytes_of(items.size());
    float pos = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      auto& it = items[k];
      if (it.isInteger() || it.isReal()) {
        if (is_array) pos -= number_or_zero(it) / 1000.0f * S * tp.th;
        continue;
      }
      if (!it.isString()) continue;
      bytes_of[k] = it.getStringValue();
      const std::string& bytes = bytes_of[k];
      size_t i = 0;
      while (i < bytes.size()) {
        size_t len = (cid && i + 1 < bytes.size()) ? 2 : 1;
        uint32_t code = len == 2 ? (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1])
                                 : static_cast<unsigned char>(bytes[i]);
        double wd = lf ? lf->width_of(code) * lf->scale : 0.55;
        if (!(wd >= 0)) wd = 0;  // negative or NaN
        float w = static_cast<float>(wd);
        // Word spacing applies to the single-byte code 32 only.
        float tw = (len == 1 && code == 32) ? tp.tw : 0.0f;
        float adv = (w * S + tp.tc + tw) * tp.th;
        Glyph g{k, i, i + len, pos, pos + adv, 0};
        g.compensation = real_size != 0 ? -1000.0 * (wd + double(tp.tc + tw) / real_size) : -1000.0 * wd;
        glyphs.push_back(g);
        pos += adv;
        i += len;
      }
    }
    const Matrix trm = mul(tm, gs.ctm);
    tm = mul(translate(pos, 0), tm);
    if (glyphs.empty()) return false;

    const float y0 = tp.rise + (lf ? lf->descent : -0.25f) * S, y1 = tp.rise + (lf ? lf->ascent : 0.95f) * S;
    bool any = false;
    if (!baseline_) {
      for (auto& g : glyphs) {
        Box box = box_of(trm, std::min(g.x0, g.x1), std::max(g.x0, g.x1), y0, y1);
        for (const auto& r : rects_) {
          if (overlaps(box, r)) {
            g.removed = any = true;
            break;
          }
        }
      }
    } else {
      Box box = box_of(trm, std::min(0.0f, pos), std::max(0.0f, pos), 0, 0);
      float baseline = trm.b * 0 + trm.d * tp.rise + trm.f;
      float sy = std::max(std::hypot(trm.c, trm.d), 0.0001f);
      float h = sy * S;
      for (size_t ri = 0; ri < rects_.size(); ++ri) {
        const auto& r = rects_[ri];
        if (box.l >= r.left - 1 && box.r <= r.right + 1 && r.bottom - 0.25f * h <= baseline && baseline <= r.top) {
          any = true;
          cut_runs.push_back(CutRun{ri, tp.font.value_or(""), tp.size, trm.a, trm.b, trm.c, trm.d, trm.e, trm.f,
                                    tp.tc, tp.tw, tp.th, tp.rise});
          break;
        }
      }
      if (any)
        for (auto& g : glyphs) g.removed = true;
    }
    if (!any) return false;

    // Rebuild as one TJ: kept bytes stay as strings, removed glyphs become
    // the adjustment that moves as far as they did.
    std::vector<QPDFObjectHandle> out;
    double pending = 0;
    bool has_pending = false;
    auto flush = [&] {
      if (has_pending) out.push_back(real(pending));
      pending = 0;
      has_pending = false;
    };
    size_t gi = 0;
    for (size_t k = 0; k < items.size(); ++k) {
      if (!items[k].isString()) {
        flush();
        out.push_back(items[k]);
        continue;
      }
      std::string kept;
      for (; gi < glyphs.size() && glyphs[gi].item == k; ++gi) {
        const Glyph& g = glyphs[gi];
        if (g.removed) {
          if (!kept.empty()) {
            flush();
            out.push_back(QPDFObjectHandle::newString(kept));
            kept.clear();
          }
          pending += g.compensation;
          has_pending = true;
        } else {
          kept.append(bytes_of[k], g.begin, g.end - g.begin);
        }
      }
      if (!kept.empty()) {
        flush();
        out.push_back(QPDFObjectHandle::newString(kept));
      }
    }
    flush();
    replacement = QPDFObjectHandle::newArray(out);
    return true;
  }

  const std::vector<Rectangle>& rects_;
  bool baseline_;
  Box path_ = no_box();
};

bool is_form(QPDFObjectHandle x) {
  if (!x.isStream()) return false;
  auto dict = x.getDict();
  auto sub = dict.getKey("/Subtype");
  if (sub.isName()) {
    if (sub.getName() == "/Form") return true;
    if (sub.getName() == "/Image") return false;
  }
  return !dict.hasKey("/Width") && dict.getKey("/BBox").isArray();
}

// Walks page or form content and rewrites the forms it draws over the
// rectangles as copies.
class FormStripper {
 public:
  FormStripper(QPDF& pdf, const std::vector<Rectangle>& rects, bool baseline_mode)
      : pdf_(pdf), rects_(rects), baseline_(baseline_mode) {}

  size_t forms_rewritten = 0;
  std::vector<QPDFObjGen> originals;
  std::set<long long> cut_mcids;  // of the page's own content
  std::vector<CutRun> cut_runs;   // of the page's own content

  // `in_force`: the resources that name the XObjects of `ops`; `own`: gives
  // the holder's own resource dictionary when a copy must be registered.
  struct Counts {
    size_t text = 0, renamed = 0;
    size_t total() const { return text + renamed; }
  };

  Counts walk(Operations& ops, const FontiPagina& fonts, QPDFObjectHandle in_force,
              const std::function<QPDFObjectHandle()>& own, const GState& start, int depth) {
    Walker w(rects_, baseline_);
    std::set<std::string> replaced;
    QPDFObjectHandle xobjects = in_force.isDictionary() ? in_force.getKey("/XObject") : QPDFObjectHandle::newNull();
    w.named_properties = [&](const std::string& key) {
      auto props = in_force.isDictionary() ? in_force.getKey("/Properties") : QPDFObjectHandle::newNull();
      return props.isDictionary() ? props.getKey(key) : QPDFObjectHandle::newNull();
    };
    size_t renamed = 0;
    w.on_do = [&](Operation& op, const GState& gs) -> bool {
      if (op.operands.empty() || !op.operands[0].isName() || !xobjects.isDictionary()) return false;
      std::string key = op.operands[0].getName();
      auto form = xobjects.getKey(key);
      auto copy = redacted_copy(form, fonts, in_force, gs, depth);
      if (!copy) return false;
      auto res = own();
      std::string fresh = add_unique_resource(res, "/XObject", "KavroFm1", *copy);
      op.operands[0] = name(fresh);
      replaced.insert(key);
      ++renamed;
      return true;
    };
    w.run(ops, fonts, start);
    // A tiling pattern painted over rectangles: that painting takes a copy
    // of it without the glyphs its cells show there.
    std::set<std::string> replaced_patterns;
    QPDFObjectHandle patterns = in_force.isDictionary() ? in_force.getKey("/Pattern") : QPDFObjectHandle::newNull();
    for (const auto& [at, hits] : w.pattern_hits) {
      Operation& op = ops[at];
      if (!patterns.isDictionary()) break;
      const std::string key = op.operands.back().getName();
      auto copy = redacted_pattern(patterns.getKey(key), hits, start.ctm, fonts, depth);
      if (!copy) continue;
      std::string fresh = add_unique_resource(own(), "/Pattern", "KavroP1", *copy);
      op.operands.back() = name(fresh);
      replaced_patterns.insert(key);
      ++renamed;
    }
    if (!replaced_patterns.empty()) {
      std::set<std::string> used;
      for (auto& op : ops)
        if ((op.op == "scn" || op.op == "SCN") && !op.operands.empty() && op.operands.back().isName())
          used.insert(op.operands.back().getName());
      auto pat = own().getKey("/Pattern");
      if (pat.isDictionary() && !pat.isIndirect())
        for (const auto& k : replaced_patterns)
          if (!used.count(k)) pat.removeKey(k);
    }
    if (!w.inlined_properties.empty()) {
      // A named property list whose texts were cut leaves this holder's
      // resources once no marked content of it names the list any more.
      std::set<std::string> used;
      for (auto& op : ops)
        if ((op.op == "BDC" || op.op == "DP") && op.operands.size() >= 2 && op.operands[1].isName())
          used.insert(op.operands[1].getName());
      auto res = own();
      auto props = res.getKey("/Properties");
      if (props.isDictionary()) {
        if (props.isIndirect()) {
          props = props.shallowCopy();
          res.replaceKey("/Properties", props);
        }
        for (const auto& k : w.inlined_properties)
          if (!used.count(k)) props.removeKey(k);
      }
    }
    if (!replaced.empty()) {
      // Drop names that no Do of this content uses any more, so an original
      // that nothing else refers to is not written out.
      std::set<std::string> used;
      for (auto& op : ops)
        if (op.op == "Do" && !op.operands.empty() && op.operands[0].isName()) used.insert(op.operands[0].getName());
      auto res = own();
      auto xo = res.getKey("/XObject");
      if (xo.isDictionary() && !xo.isIndirect())
        for (const auto& k : replaced)
          if (!used.count(k)) xo.removeKey(k);
    }
    if (depth == 0) {
      cut_mcids.insert(w.cut_mcids.begin(), w.cut_mcids.end());
      cut_runs = std::move(w.cut_runs);
    }
    originals.insert(originals.end(), w.replaced_properties.begin(), w.replaced_properties.end());
    return {w.text_ops, renamed};
  }

 private:
  // The redacted copy of the stream `original`: `ops` under the entries of
  // `copy_dict` (its dictionary, resources perhaps made its own), unfiltered.
  QPDFObjectHandle replacement(QPDFObjectHandle original, QPDFObjectHandle copy_dict, const Operations& ops) {
    auto stream = QPDFObjectHandle::newStream(&pdf_, encode_content(ops));
    auto sd = stream.getDict();
    for (const auto& k : copy_dict.getKeys()) {
      if (k == "/Length" || k == "/Filter" || k == "/DecodeParms") continue;
      sd.replaceKey(k, copy_dict.getKey(k));
    }
    ++forms_rewritten;
    if (original.isIndirect()) originals.push_back(original.getObjGen());
    return pdf_.makeIndirectObject(stream);
  }

  // The rectangles of `hits` (page space) in the cell space of a tiling
  // pattern placed by `to_page`, once for every tile that meets them; the
  // whole cell when there are too many tiles to list.
  static std::vector<Rectangle> cell_rects(const std::vector<Rectangle>& hits, const Matrix& to_page,
                                           QPDFObjectHandle dict) {
    constexpr long kMaxTiles = 4096;
    std::vector<Rectangle> out;
    auto bbox = dict.getKey("/BBox");
    if (!bbox.isArray() || bbox.getArrayNItems() < 4) return out;
    auto v = bbox.getArrayAsVector();
    const float bx0 = std::min(number_or_zero(v[0]), number_or_zero(v[2])), bx1 = std::max(number_or_zero(v[0]), number_or_zero(v[2]));
    const float by0 = std::min(number_or_zero(v[1]), number_or_zero(v[3])), by1 = std::max(number_or_zero(v[1]), number_or_zero(v[3]));
    const Rectangle whole{bx0 - 1, by0 - 1, bx1 + 1, by1 + 1};
    const auto to_cell = inverse(to_page);
    if (!to_cell) return {whole};
    const float xs = std::fabs(number_or_zero(dict.getKey("/XStep"))), ys = std::fabs(number_or_zero(dict.getKey("/YStep")));
    long tiles = 0;
    for (const auto& h : hits) {
      Box p = no_box();
      grow(p, *to_cell, h.left, h.bottom);
      grow(p, *to_cell, h.right, h.bottom);
      grow(p, *to_cell, h.left, h.top);
      grow(p, *to_cell, h.right, h.top);
      // Tile (i, j) is the cell moved by (i XStep, j YStep) in pattern space.
      auto range = [](float lo, float hi, float c0, float c1, float step) {
        if (!(step > 0) || !std::isfinite(lo) || !std::isfinite(hi)) return std::pair<double, double>{0, 0};
        return std::pair{std::ceil((double(lo) - c1) / step), std::floor((double(hi) - c0) / step)};
      };
      auto [i0, i1] = range(p.l, p.r, bx0, bx1, xs);
      auto [j0, j1] = range(p.b, p.t, by0, by1, ys);
      if (i1 < i0 || j1 < j0) continue;
      if ((i1 - i0 + 1) * (j1 - j0 + 1) + tiles > kMaxTiles) return {whole};
      for (double i = i0; i <= i1; ++i)
        for (double j = j0; j <= j1; ++j, ++tiles) {
          const float dx = float(i * xs), dy = float(j * ys);
          out.push_back({p.l - dx, p.b - dy, p.r - dx, p.t - dy});
        }
    }
    return out;
  }

  // A copy of the tiling pattern `pattern`, whose pattern space `base` maps
  // to page space, without the glyphs its cells show inside `hits`.
  std::optional<QPDFObjectHandle> redacted_pattern(QPDFObjectHandle pattern, const std::vector<Rectangle>& hits,
                                                   const Matrix& base, const FontiPagina& fonts, int depth) {
    if (!pattern.isStream() || depth >= 8) return std::nullopt;
    auto dict = pattern.getDict();
    if (!dict.getKey("/PatternType").isInteger() || dict.getKey("/PatternType").getIntValue() != 1) return std::nullopt;
    QPDFObjGen id = pattern.getObjGen();
    if (std::find(visited_.begin(), visited_.end(), id) != visited_.end()) return std::nullopt;
    Matrix pm;
    auto m = dict.getKey("/Matrix");
    if (m.isArray() && m.getArrayNItems() >= 6) pm = matrix_of(m.getArrayAsVector());
    const std::vector<Rectangle> inside = cell_rects(hits, mul(pm, base), dict);
    if (inside.empty()) return std::nullopt;
    auto decoded = decode_content(pattern);
    if (!decoded.ok()) return std::nullopt;
    Operations ops = std::move(decoded).value();
    auto res = dict.getKey("/Resources");
    FontiPagina cell_fonts = res.isDictionary() ? FontiPagina::dalle_risorse(pdf_, res) : fonts;
    QPDFObjectHandle copy_dict = dict.shallowCopy();
    std::function<QPDFObjectHandle()> own = [&] { return own_resources(copy_dict, res); };
    // The cell is walked in its own space, against the rectangles there.
    FormStripper cell(pdf_, inside, baseline_);
    cell.visited_ = visited_;
    cell.visited_.push_back(id);
    size_t changed = cell.walk(ops, cell_fonts, res, own, GState{}, depth + 1).total();
    forms_rewritten += cell.forms_rewritten;
    originals.insert(originals.end(), cell.originals.begin(), cell.originals.end());
    if (changed == 0) return std::nullopt;
    return replacement(pattern, copy_dict, ops);
  }

  std::optional<QPDFObjectHandle> redacted_copy(QPDFObjectHandle form, const FontiPagina& fonts, QPDFObjectHandle in_force,
                                                const GState& gs, int depth) {
    if (!is_form(form) || depth >= 8) return std::nullopt;
    QPDFObjGen id = form.getObjGen();
    if (std::find(visited_.begin(), visited_.end(), id) != visited_.end()) return std::nullopt;
    auto dict = form.getDict();
    Matrix fm;
    auto m = dict.getKey("/Matrix");
    if (m.isArray() && m.getArrayNItems() >= 6) fm = matrix_of(m.getArrayAsVector());
    Matrix placed = mul(fm, gs.ctm);
    auto bbox = dict.getKey("/BBox");
    if (bbox.isArray() && bbox.getArrayNItems() >= 4) {
      auto v = bbox.getArrayAsVector();
      float x0 = number_or_zero(v[0]), y0 = number_or_zero(v[1]), x1 = number_or_zero(v[2]), y1 = number_or_zero(v[3]);
      Box b = box_of(placed, std::min(x0, x1), std::max(x0, x1), std::min(y0, y1), std::max(y0, y1));
      // Widened by a point: the baseline test reaches 1 pt past a rectangle.
      bool hit = false;
      for (const auto& r : rects_)
        if (b.l <= r.right + 1 && b.r >= r.left - 1 && b.b <= r.top + 1 && b.t >= r.bottom - 1) hit = true;
      if (!hit) return std::nullopt;
    }
    auto decoded = decode_content(form);
    if (!decoded.ok()) return std::nullopt;  // left for the image pass, which wipes it
    Operations ops = std::move(decoded).value();

    auto form_res = dict.getKey("/Resources");
    bool own_res_dict = form_res.isDictionary();
    FontiPagina form_fonts = own_res_dict ? FontiPagina::dalle_risorse(pdf_, form_res) : fonts;
    QPDFObjectHandle res_in_force = own_res_dict ? form_res : in_force;

    // The copy's dictionary exists before the walk, so nested copies have a
    // place to be registered.
    QPDFObjectHandle copy_dict = dict.shallowCopy();
    std::function<QPDFObjectHandle()> own = [&] { return own_resources(copy_dict, res_in_force); };

    visited_.push_back(id);
    size_t changed = walk(ops, form_fonts, res_in_force, own, GState{placed, gs.text}, depth + 1).total();
    visited_.pop_back();
    if (changed == 0) return std::nullopt;

    return replacement(form, copy_dict, ops);
  }

  QPDF& pdf_;
  const std::vector<Rectangle>& rects_;
  bool baseline_;
  std::vector<QPDFObjGen> visited_;
};

}  // namespace

size_t strip_text_in_rects(Operations& ops, const std::vector<Rectangle>& rects, bool baseline_mode,
                           const FontiPagina& fonts) {
  if (rects.empty()) return 0;
  Walker w(rects, baseline_mode);
  w.run(ops, fonts, GState{});
  return w.text_ops;
}

StripResult strip_text_in_page(QPDF& pdf, QPDFObjectHandle page, Operations& ops, const std::vector<Rectangle>& rects,
                               bool baseline_mode) {
  StripResult result;
  if (rects.empty()) return result;
  FontiPagina fonts = FontiPagina::della_pagina(pdf, page.getObjGen());
  QPDFObjectHandle in_force = effective_resources(page);
  QPDFObjectHandle inherited = in_force;
  std::function<QPDFObjectHandle()> own = [&] { return own_resources(page, inherited); };
  FormStripper fs(pdf, rects, baseline_mode);

  auto counts = fs.walk(ops, fonts, in_force, own, GState{}, 0);
  result.text_operators = counts.text;
  result.forms_rewritten = fs.forms_rewritten;
  result.originals = fs.originals;
  result.cut_mcids = fs.cut_mcids;
  result.cut_runs = std::move(fs.cut_runs);
  return result;
}

}  // namespace kavro_desktop_lib::pdf::annotations

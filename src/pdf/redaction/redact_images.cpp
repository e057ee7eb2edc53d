#include "src/pdf/redaction/redact_images.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "src/pdf/redaction/image_blank.h"
#include "src/pdf/images/inline_image.h"
#include "src/pdf/content/resources.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

constexpr uint8_t kMaxFormDepth = 8;

// Where the names of one content list are defined: the page, or the private
// copy of a form. Its /XObject dictionary is made private (direct, owned by
// this holder) the first time a name in it must point at a copy.
struct Scope {
  OH holder;      // page dictionary, or form stream
  bool is_page;
  OH private_xobjects;  // uninitialised until needed
  OH resources;         // where the content's other names (colour spaces) are defined
};

struct Entry {
  QPDFObjGen id;
  Scope* owner;
};
using XMap = std::unordered_map<std::string, Entry>;

Placement concat(const Placement& m, const Placement& c) {
  return {m.a * c.a + m.b * c.c, m.a * c.b + m.b * c.d, m.c * c.a + m.d * c.c,
          m.c * c.b + m.d * c.d, m.e * c.a + m.f * c.c + c.e, m.e * c.b + m.f * c.d + c.f};
}

float num(OH o) { return number_or_zero(o); }

Placement matrix_of(std::vector<OH>& ops) {
  return {num(ops[0]), num(ops[1]), num(ops[2]), num(ops[3]), num(ops[4]), num(ops[5])};
}

void add_xobjects(XMap& map, OH resources, Scope* owner) {
  if (!resources.isDictionary()) return;
  OH xo = resources.getKey("/XObject");
  if (!xo.isDictionary()) return;
  for (auto& [key, value] : xo.ditems())
    if (value.isIndirect()) map[key] = Entry{value.getObjGen(), owner};
}

OH direct_copy(OH dict) { return dict.isDictionary() ? dict.shallowCopy() : OH::newDictionary(); }

// What one walk over a content list did to it.
struct RunResult {
  uint32_t changes = 0;          // pictures blanked or replaced, forms wiped or walked with a change
  uint32_t inline_changed = 0;   // inline pictures turned into blanked image objects
  bool content_changed = false;  // operations of this list were rewritten
};

class Walk {
 public:
  Walk(QPDF& doc, const std::vector<Rectangle>& rects) : doc_(doc), rects_(rects) {}

  std::vector<QPDFObjGen> originals() const { return {originals_.begin(), originals_.end()}; }

  Scope* page_scope(OH page) {
    scopes_.push_back(Scope{page, true, OH(), effective_resources(page)});
    return &scopes_.back();
  }

  // The page's XObject names from the farthest inherited resources to its
  // own, the nearest definition winning.
  XMap page_map(OH page, Scope* scope) {
    XMap map;
    auto chain = inherited_resource_chain(page);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) add_xobjects(map, *it, scope);
    return map;
  }

  // Treats what `ops` (whose own names are defined in `here`) draws under
  // the rectangles. `path` names the forms this content lies in ("Fm0/"),
  // for the report of replaced pictures.
  RunResult run(Operations& ops, const XMap& map, Scope* here, const Placement& start, uint8_t depth,
                const std::string& path = {}) {
    struct Draw {
      size_t index;
      enum { Image, Form, Inline } kind;
      std::string name;
      Placement m;
    };
    std::vector<Draw> draws;
    std::map<std::string, uint32_t> uses;  // drawings of each name in this list
    std::vector<Placement> stack;
    Placement cur = start;
    for (size_t i = 0; i < ops.size(); ++i) {
      Operation& op = ops[i];  // qpdf's accessors are not const
      if (op.op == "q") {
        stack.push_back(cur);
      } else if (op.op == "Q") {
        if (!stack.empty()) cur = stack.back(), stack.pop_back();
      } else if (op.op == "cm" && op.operands.size() >= 6) {
        cur = concat(matrix_of(op.operands), cur);
      } else if (op.op == "Do" && !op.operands.empty() && op.operands[0].isName()) {
        auto it = map.find(op.operands[0].getName());
        if (it == map.end()) continue;
        XObjectKind kind = xobject_kind(doc_, it->second.id);
        if (kind == XObjectKind::Image) draws.push_back({i, Draw::Image, it->first, cur});
        else if (kind == XObjectKind::Form) draws.push_back({i, Draw::Form, it->first, cur});
        if (kind != XObjectKind::Other) ++uses[it->first];
      } else if (op.op == "BI") {
        draws.push_back({i, Draw::Inline, {}, cur});
      }
    }

    RunResult result;
    for (const Draw& d : draws) {
      std::optional<QPDFObjGen> copy;
      if (d.kind == Draw::Inline) {
        if (inline_image(ops[d.index], map, here, d.m, path)) ++result.changes, ++result.inline_changed;
        continue;
      }
      const Entry& e = map.at(d.name);
      copy = d.kind == Draw::Image ? image(e, d.name, d.m, path) : form(map, e, d.name, d.m, depth, path);
      if (!copy) continue;
      ++result.changes;
      originals_.insert(e.id);
      // A name drawn once, defined by this content's own resources, is made
      // to name the copy; otherwise this drawing alone gets a new name, and
      // every other drawing keeps the original.
      if (uses[d.name] == 1 && e.owner == here) {
        repoint(*here, d.name, *copy);
      } else {
        ops[d.index].operands[0] = OH::newName("/" + add_name(*here, map, *copy));
        result.content_changed = true;
      }
    }
    result.content_changed |= result.inline_changed > 0;
    return result;
  }

  std::vector<std::string> replaced() const { return replaced_; }

 private:
  // The blanked copy this drawing needs, or nothing when it shows no pixel
  // under a rectangle.
  std::optional<QPDFObjGen> image(const Entry& e, const std::string& name, const Placement& m,
                                  const std::string& path) {
    if (!placement_hit(m, rects_)) return std::nullopt;
    QPDFObjGen target = copy_of(e.id, true);
    const BlankOutcome outcome = blank_image_xobject(doc_, target, m, rects_, 0);
    if (outcome == BlankOutcome::Untouched) return std::nullopt;  // the copy stays unreferenced
    if (outcome == BlankOutcome::Replaced) replaced_.push_back(path + name.substr(1));
    return target;
  }

  // An inline picture under a rectangle becomes a blanked image object drawn
  // in its place.
  bool inline_image(Operation& op, const XMap& map, Scope* here, const Placement& m, const std::string& path) {
    if (!placement_hit(m, rects_)) return false;
    auto object = inline_image_object(doc_, op, here->resources);
    std::string name;
    if (object) {
      const BlankOutcome outcome = blank_image_xobject(doc_, object->getObjGen(), m, rects_, 0);
      if (outcome == BlankOutcome::Untouched) return false;
      name = add_name(*here, map, object->getObjGen());
      if (outcome == BlankOutcome::Replaced) replaced_.push_back(path + name);
    } else {
      // A broken inline picture, which readers show differently: the black
      // placeholder stands in its place.
      OH none = doc_.newStream(std::string());
      replace_with_placeholder(none);
      name = add_name(*here, map, none.getObjGen());
      replaced_.push_back(path + name);
    }
    op = Operation("Do", {OH::newName("/" + name)});
    return true;
  }

  std::optional<QPDFObjGen> form(const XMap& map, const Entry& e, const std::string& name, const Placement& drawn,
                                 uint8_t depth, const std::string& path) {
    OH original = doc_.getObject(e.id);
    if (!original.isStream()) return std::nullopt;
    OH dict = original.getDict();
    Placement fm;
    OH mx = dict.getKey("/Matrix");
    if (mx.isArray() && mx.getArrayNItems() >= 6) {
      std::vector<OH> items = mx.getArrayAsVector();
      fm = matrix_of(items);
    }
    const Placement F = concat(fm, drawn);
    OH bbox = dict.getKey("/BBox");
    if (bbox.isArray() && bbox.getArrayNItems() >= 4) {
      const float x0 = num(bbox.getArrayItem(0)), y0 = num(bbox.getArrayItem(1));
      const float x1 = num(bbox.getArrayItem(2)), y1 = num(bbox.getArrayItem(3));
      const Placement box{(x1 - x0) * F.a, (x1 - x0) * F.b, (y1 - y0) * F.c, (y1 - y0) * F.d,
                          x0 * F.a + y0 * F.c + F.e, x0 * F.b + y0 * F.d + F.f};
      if (!placement_hit(box, rects_)) return std::nullopt;
    }
    QPDFObjGen target = copy_of(e.id, false);
    OH copy = doc_.getObject(target);
    const bool cycle = std::find(visited_.begin(), visited_.end(), e.id) != visited_.end();
    if (depth >= kMaxFormDepth || cycle) {
      wipe(copy);
      return target;
    }
    auto ops = decode_content(copy);
    if (!ops.ok()) {
      wipe(copy);
      return target;
    }
    OH own = copy.getDict().getKey("/Resources");
    scopes_.push_back(Scope{copy, false, OH(), own.isDictionary() ? own : map_resources(map)});
    Scope* scope = &scopes_.back();
    XMap inner = map;  // inherited names stay visible
    add_xobjects(inner, own, scope);
    visited_.push_back(e.id);
    RunResult inside = run(*ops, inner, scope, F, static_cast<uint8_t>(depth + 1), path + name.substr(1) + "/");
    visited_.pop_back();
    if (inside.content_changed) store_compressed(copy, encode_content(*ops));
    return target;
  }

  // A form without resources of its own uses those of the content drawing it.
  OH map_resources(const XMap& map) {
    for (const auto& [k, v] : map)
      if (v.owner && v.owner->resources.isInitialized()) return v.owner->resources;
    return OH::newNull();
  }

  // A form that cannot be walked safely draws nothing here: empty content and
  // no resources, so nothing it held is written through this copy.
  void wipe(OH form) {
    form.getDict().removeKey("/Resources");
    form.replaceStreamData(std::string(), OH::newNull(), OH::newNull());
  }

  // A new copy of `id` for one drawing, with its soft mask and stencil mask
  // copied too so blanking them leaves the originals alone.
  QPDFObjGen copy_of(QPDFObjGen id, bool image) {
    OH copy = doc_.getObject(id).copyStream();
    if (image) {
      for (const char* key : {"/SMask", "/Mask"}) {
        OH mask = copy.getDict().getKey(key);
        if (mask.isStream()) copy.getDict().replaceKey(key, mask.copyStream());
      }
    }
    return copy.getObjGen();
  }

  // The scope's own /XObject dictionary, made private on first use.
  OH private_xobjects(Scope& s) {
    if (!s.private_xobjects.isInitialized()) {
      if (s.is_page) {
        // The page's own resources become a direct copy that holds every
        // XObject name it sees, so inherited or shared dictionaries stay.
        OH res = direct_copy(effective_resources(s.holder));
        OH xo = OH::newDictionary();
        XMap all;
        auto chain = inherited_resource_chain(s.holder);
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) add_xobjects(all, *it, &s);
        for (auto& [k, v] : all) xo.replaceKey(k, doc_.getObject(v.id));
        res.replaceKey("/XObject", xo);
        s.holder.replaceKey("/Resources", res);
        s.private_xobjects = xo;
      } else {
        OH dict = s.holder.getDict();
        OH res = direct_copy(dict.getKey("/Resources"));
        OH xo = direct_copy(res.getKey("/XObject"));
        res.replaceKey("/XObject", xo);
        dict.replaceKey("/Resources", res);
        s.private_xobjects = xo;
      }
    }
    return s.private_xobjects;
  }

  // Make `name` in scope `s` refer to `target`.
  void repoint(Scope& s, const std::string& name, QPDFObjGen target) {
    private_xobjects(s).replaceKey(name, doc_.getObject(target));
  }

  // A new name in `s` for `target`, unused by `s` and by what it inherits
  // (`visible`); without the slash.
  std::string add_name(Scope& s, const XMap& visible, QPDFObjGen target) {
    OH xo = private_xobjects(s);
    for (uint32_t n = 1;; ++n) {
      const std::string name = "/KavroRedactIm" + std::to_string(n);
      if (xo.hasKey(name) || visible.count(name)) continue;
      xo.replaceKey(name, doc_.getObject(target));
      return name.substr(1);
    }
  }

  QPDF& doc_;
  const std::vector<Rectangle>& rects_;
  std::deque<Scope> scopes_;  // stable addresses for Entry::owner
  std::set<QPDFObjGen> originals_;
  std::vector<QPDFObjGen> visited_;
  std::vector<std::string> replaced_;
};

}  // namespace

XObjectKind xobject_kind(QPDF& doc, QPDFObjGen id) {
  OH o = doc.getObject(id);
  if (!o.isStream()) return XObjectKind::Other;
  OH d = o.getDict();
  OH st = d.getKey("/Subtype");
  if (st.isName() && st.getName() == "/Form") return XObjectKind::Form;
  if (st.isName() && st.getName() == "/Image") return XObjectKind::Image;
  if (d.hasKey("/Width")) return XObjectKind::Image;
  if (d.hasKey("/BBox")) return XObjectKind::Form;
  return XObjectKind::Other;
}

Result<ImageRedaction> redact_images_in_rects(QPDF& doc, OH page, Operations& ops, const std::vector<Rectangle>& rects) {
  if (rects.empty()) return ImageRedaction{};
  Walk walk(doc, rects);
  Scope* scope = walk.page_scope(page);
  XMap map = walk.page_map(page, scope);
  RunResult r = walk.run(ops, map, scope, Placement{}, 0);
  return ImageRedaction{r.changes, r.content_changed, walk.originals(), walk.replaced()};
}

}  // namespace kavro_desktop_lib::pdf::annotations

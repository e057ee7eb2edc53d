#include "src/pdf/redact_images.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "src/pdf/annotations/image_blank.h"
#include "src/pdf/annotations/resources.h"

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

class Walk {
 public:
  Walk(QPDF& doc, const std::vector<Rectangle>& rects) : doc_(doc), rects_(rects) {}

  std::vector<QPDFObjGen> originals() const {
    std::vector<QPDFObjGen> out;
    for (const auto& [from, to] : copies_)
      if (from != to) out.push_back(from);
    return out;
  }

  Scope* page_scope(OH page) {
    scopes_.push_back(Scope{page, true, OH()});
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

  // Returns the changes and the inline images removed from `ops`.
  // `path` names the forms this content lies in ("Fm0/"), for the report of
  // replaced pictures.
  std::pair<uint32_t, uint32_t> run(Operations& ops, const XMap& map, const Placement& start, uint8_t depth,
                                    const std::string& path = {}) {
    struct Draw {
      size_t index;
      enum { Image, Form, Inline } kind;
      std::string name;
      Placement m;
    };
    std::vector<Draw> draws;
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
      } else if (op.op == "BI") {
        draws.push_back({i, Draw::Inline, {}, cur});
      }
    }

    uint32_t changes = 0;
    std::vector<size_t> drop;
    for (const Draw& d : draws) {
      if (d.kind == Draw::Inline) {
        if (placement_hit(d.m, rects_)) drop.push_back(d.index), ++changes;
      } else if (d.kind == Draw::Image) {
        changes += image(map.at(d.name), d.name, d.m, path);
      } else {
        changes += form(map, d.name, d.m, depth, path);
      }
    }
    for (auto it = drop.rbegin(); it != drop.rend(); ++it) ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(*it));
    return {changes, static_cast<uint32_t>(drop.size())};
  }

  std::vector<std::string> replaced() const { return replaced_; }

 private:
  uint32_t image(const Entry& e, const std::string& name, const Placement& m, const std::string& path) {
    if (!placement_hit(m, rects_)) return 0;
    QPDFObjGen target = copy_for_write(e.id, true);
    const BlankOutcome outcome = blank_image_xobject(doc_, target, m, rects_, 0);
    if (outcome == BlankOutcome::Untouched) return 0;
    if (outcome == BlankOutcome::Replaced) replaced_.push_back(path + name.substr(1));
    repoint(e, name, target);
    return 1;
  }

  uint32_t form(const XMap& map, const std::string& name, const Placement& drawn, uint8_t depth,
               const std::string& path) {
    const Entry& e = map.at(name);
    OH original = doc_.getObject(e.id);
    if (!original.isStream()) return 0;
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
      if (!placement_hit(box, rects_)) return 0;
    }
    QPDFObjGen target = copy_for_write(e.id, false);
    repoint(e, name, target);
    OH copy = doc_.getObject(target);
    const bool cycle = std::find(visited_.begin(), visited_.end(), e.id) != visited_.end();
    if (depth >= kMaxFormDepth || cycle) {
      wipe(copy);
      return 1;
    }
    auto ops = decode_content(copy);
    if (!ops.ok()) {
      wipe(copy);
      return 1;
    }
    scopes_.push_back(Scope{copy, false, OH()});
    Scope* scope = &scopes_.back();
    XMap inner = map;  // inherited names stay visible
    add_xobjects(inner, copy.getDict().getKey("/Resources"), scope);
    visited_.push_back(e.id);
    auto [changes, removed] = run(*ops, inner, F, static_cast<uint8_t>(depth + 1), path + name.substr(1) + "/");
    visited_.pop_back();
    if (removed > 0 && !wiped_.count(target)) store_compressed(copy, encode_content(*ops));
    return changes;
  }

  // A form that cannot be walked safely draws nothing here: empty content and
  // no resources, so nothing it held is written through this copy.
  void wipe(OH form) {
    wiped_.insert(form.getObjGen());
    form.getDict().removeKey("/Resources");
    form.replaceStreamData(std::string(), OH::newNull(), OH::newNull());
  }

  // A copy of `id` private to this page (memoised), with its soft mask and
  // stencil mask copied too so blanking them leaves the originals alone.
  QPDFObjGen copy_for_write(QPDFObjGen id, bool image) {
    auto it = copies_.find(id);
    if (it != copies_.end()) return it->second;
    OH copy = doc_.getObject(id).copyStream();
    if (image) {
      for (const char* key : {"/SMask", "/Mask"}) {
        OH mask = copy.getDict().getKey(key);
        if (mask.isStream()) copy.getDict().replaceKey(key, mask.copyStream());
      }
    }
    copies_.emplace(id, copy.getObjGen());
    copies_.emplace(copy.getObjGen(), copy.getObjGen());
    return copy.getObjGen();
  }

  // Make `name` in the scope that defines it refer to `target`.
  void repoint(const Entry& e, const std::string& name, QPDFObjGen target) {
    Scope& s = *e.owner;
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
    s.private_xobjects.replaceKey(name, doc_.getObject(target));
  }

  QPDF& doc_;
  const std::vector<Rectangle>& rects_;
  std::deque<Scope> scopes_;  // stable addresses for Entry::owner
  std::map<QPDFObjGen, QPDFObjGen> copies_;
  std::set<QPDFObjGen> wiped_;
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
  auto [changes, removed] = walk.run(ops, map, Placement{}, 0);
  return ImageRedaction{changes, removed, walk.originals(), walk.replaced()};
}

}  // namespace kavro_desktop_lib::pdf::annotations

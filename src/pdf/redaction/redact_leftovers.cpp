#include "src/pdf/redaction/redact_leftovers.h"

#include <map>
#include <string>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/document/page_geometry.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

// Forms nested deeper than this are not followed (the text and image
// passes stop at 8); what they might draw counts as drawn.
constexpr int kMaxFormDepth = 16;

bool meets(const page_geometry::Rect& a, const Rectangle& r) {
  return a.llx < r.right && a.urx > r.left && a.lly < r.top && a.ury > r.bottom;
}

bool same(OH a, OH b) { return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen(); }

// `array` without the entries that are `item`; whether any was.
bool remove_from_array(OH holder, const char* key, OH item) {
  OH array = holder.getKey(key);
  if (!array.isArray()) return false;
  std::vector<OH> kept;
  for (auto& e : array.aitems())
    if (!same(e, item)) kept.push_back(e);
  if (kept.size() == static_cast<size_t>(array.getArrayNItems())) return false;
  array.setArrayFromVector(kept);
  return true;
}

// Detaches a removed widget from the form: from its field's /Kids and, when
// a field is left without kids, that field too, up to the form's /Fields
// (and its calculation order). Answers the fields that went.
std::vector<OH> unlink_widget(QPDF& doc, OH widget) {
  std::vector<OH> gone;
  OH acro = doc.getRoot().getKey("/AcroForm");
  OH node = widget;
  for (int depth = 0; depth < 64 && node.isDictionary(); ++depth) {
    OH parent = node.getKey("/Parent");
    if (!parent.isDictionary()) {
      if (acro.isDictionary()) {
        remove_from_array(acro, "/Fields", node);
        remove_from_array(acro, "/CO", node);
      }
      return gone;
    }
    remove_from_array(parent, "/Kids", node);
    OH kids = parent.getKey("/Kids");
    if (kids.isArray() && kids.getArrayNItems() > 0) return gone;
    gone.push_back(parent);
    node = parent;
  }
  return gone;
}

// What every page draws, followed through forms and annotation appearances,
// and the resource dictionaries that name XObjects on the way.
class DrawnObjects {
 public:
  DrawnObjects(const std::set<QPDFObjGen>& originals) : originals_(originals) {}

  std::set<QPDFObjGen> drawn;
  std::vector<OH> resources;  // every resource dictionary met
  bool unsure = false;        // some content that may draw an original could not be read

  void page(OH p) {
    Names names;
    auto chain = inherited_resource_chain(p);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) add_names(names, *it);
    auto ops = decode_page_content(p);
    if (!ops.ok()) {
      unsure |= names_original(names);
    } else {
      walk(*ops, names, 0);
    }
    OH annots = p.getKey("/Annots");
    if (!annots.isArray()) return;
    for (auto& a : annots.aitems()) {
      OH ap = a.isDictionary() ? a.getKey("/AP") : OH::newNull();
      if (!ap.isDictionary()) continue;
      for (const char* key : {"/N", "/D", "/R"}) {
        OH v = ap.getKey(key);
        if (v.isStream()) {
          form(v, {}, 0);
        } else if (v.isDictionary()) {
          for (auto& [state, s] : v.ditems())
            if (s.isStream()) form(s, {}, 0);
        }
      }
    }
  }

 private:
  // XObjects under "X/Name", property lists under "P/Name", patterns under
  // "T/Name".
  using Names = std::map<std::string, OH>;

  void add_names(Names& names, OH res) {
    if (!res.isDictionary()) return;
    resources.push_back(res);
    for (auto [category, prefix] : {std::pair{"/XObject", "X"}, std::pair{"/Properties", "P"}, std::pair{"/Pattern", "T"}}) {
      OH dict = res.getKey(category);
      if (!dict.isDictionary()) continue;
      for (auto& [k, v] : dict.ditems()) names[prefix + k] = v;
    }
  }

  bool names_original(const Names& names) const {
    for (auto [k, v] : names)
      if (v.isIndirect() && originals_.count(v.getObjGen())) return true;
    return false;
  }

  void walk(Operations& ops, const Names& names, int depth) {
    for (auto& op : ops) {
      if ((op.op == "BDC" || op.op == "DP") && op.operands.size() >= 2 && op.operands[1].isName()) {
        auto it = names.find("P" + op.operands[1].getName());
        if (it != names.end() && it->second.isIndirect()) drawn.insert(it->second.getObjGen());
        continue;
      }
      if ((op.op == "scn" || op.op == "SCN") && !op.operands.empty() && op.operands.back().isName()) {
        auto it = names.find("T" + op.operands.back().getName());
        if (it == names.end()) continue;
        OH pattern = it->second;
        if (pattern.isIndirect()) drawn.insert(pattern.getObjGen());
        // A tiling pattern's cells are content of their own.
        if (pattern.isStream()) form(pattern, names, depth + 1);
        continue;
      }
      if (op.op != "Do" || op.operands.empty() || !op.operands[0].isName()) continue;
      auto it = names.find("X" + op.operands[0].getName());
      if (it == names.end()) continue;
      OH x = it->second;
      if (!x.isStream()) continue;
      if (x.isIndirect()) drawn.insert(x.getObjGen());
      OH sub = x.getDict().getKey("/Subtype");
      bool is_form = sub.isName() ? sub.getName() == "/Form" : !x.getDict().hasKey("/Width");
      if (is_form) form(x, names, depth + 1);
    }
  }

  void form(OH x, const Names& outer, int depth) {
    OH res = x.getDict().getKey("/Resources");
    // A form with resources of its own draws the same wherever it is drawn.
    if (res.isDictionary() && x.isIndirect() && !visited_.insert(x.getObjGen()).second) return;
    Names names = outer;
    add_names(names, res);
    if (depth > kMaxFormDepth) {
      unsure |= names_original(names);
      return;
    }
    auto ops = decode_content(x);
    if (!ops.ok()) {
      unsure |= names_original(names);
      return;
    }
    walk(*ops, names, depth);
  }

  const std::set<QPDFObjGen>& originals_;
  std::set<QPDFObjGen> visited_;
};

// Whether the structure element `node` (or one below it) marks content of
// `page` with one of `mcids`; such elements lose their replacement texts.
bool strip_structure(OH node, OH page_of_parent, OH page, const std::set<long long>& mcids,
                     std::set<QPDFObjGen>& seen, int depth) {
  if (depth > 256 || !node.isDictionary()) return false;
  if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return false;
  OH pg = node.getKey("/Pg").isDictionary() ? node.getKey("/Pg") : page_of_parent;
  OH k = node.getKey("/K");
  std::vector<OH> kids = k.isArray() ? k.getArrayAsVector() : std::vector<OH>{k};
  bool hit = false;
  for (auto& kid : kids) {
    if (kid.isInteger()) {
      hit |= same(pg, page) && mcids.count(kid.getIntValue());
    } else if (kid.isDictionary() && kid.getKey("/MCID").isInteger()) {
      // A marked-content reference; one into a form's stream is not the page's.
      OH kpg = kid.getKey("/Pg").isDictionary() ? kid.getKey("/Pg") : pg;
      hit |= !kid.hasKey("/Stm") && same(kpg, page) && mcids.count(kid.getKey("/MCID").getIntValue());
    } else if (kid.isDictionary() && !kid.hasKey("/Obj")) {  // an element, not an object reference
      hit |= strip_structure(kid, pg, page, mcids, seen, depth + 1);
    }
  }
  if (hit)
    for (const char* key : {"/ActualText", "/Alt", "/E"}) node.removeKey(key);
  return hit;
}

}  // namespace

void drop_structure_texts(QPDF& doc, OH page, const std::set<long long>& cut_mcids) {
  if (cut_mcids.empty()) return;
  OH root = doc.getRoot().getKey("/StructTreeRoot");
  if (!root.isDictionary()) return;
  OH k = root.getKey("/K");
  std::set<QPDFObjGen> seen;
  for (auto& kid : k.isArray() ? k.getArrayAsVector() : std::vector<OH>{k})
    strip_structure(kid, OH::newNull(), page, cut_mcids, seen, 0);
}

size_t remove_annotations_over(QPDF& doc, OH page, const std::vector<Rectangle>& rects) {
  if (rects.empty()) return 0;
  page.removeKey("/Thumb");
  OH annots = page.getKey("/Annots");
  if (!annots.isArray()) return 0;
  // Entries by position: an annotation may be written inline in /Annots.
  std::vector<OH> all = annots.getArrayAsVector();
  std::vector<bool> removed(all.size(), false);
  auto mark = [&](OH target) {
    for (size_t i = 0; i < all.size(); ++i)
      if (same(all[i], target)) removed[i] = true;
  };
  bool any = false;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i].isDictionary()) continue;
    auto box = page_geometry::rect_from(all[i].getKey("/Rect"));
    if (!box) continue;
    for (const auto& r : rects)
      if (meets(*box, r)) removed[i] = any = true;
  }
  if (!any) return 0;
  // A removed annotation's pop-up shows its text; a pop-up over the area
  // whose parent stays goes by its own /Rect above.
  std::vector<OH> gone;
  for (size_t i = 0; i < all.size(); ++i)
    if (removed[i]) gone.push_back(all[i]);
  for (OH a : std::vector<OH>(gone)) {
    OH popup = a.getKey("/Popup");
    if (popup.isDictionary()) mark(popup);
  }
  for (size_t i = 0; i < all.size(); ++i) {
    if (removed[i] || !all[i].isDictionary()) continue;
    OH parent = all[i].getKey("/Parent");
    for (const OH& a : gone)
      if (parent.isDictionary() && same(parent, a)) removed[i] = true;
  }
  std::vector<OH> kept;
  gone.clear();
  for (size_t i = 0; i < all.size(); ++i) (removed[i] ? gone : kept).push_back(all[i]);
  page.replaceKey("/Annots", OH::newArray(kept));

  const size_t count = gone.size();
  for (size_t i = 0; i < count; ++i)
    if (gone[i].getKey("/Subtype").isNameAndEquals("/Widget"))
      for (auto& f : unlink_widget(doc, gone[i])) gone.push_back(f);
  for (auto& o : gone)
    if (o.isIndirect()) doc.replaceObject(o.getObjGen(), OH::newNull());
  return count;
}

void drop_unused_originals(QPDF& doc, const std::set<QPDFObjGen>& originals) {
  if (originals.empty()) return;
  DrawnObjects walk(originals);
  for (auto& p : QPDFPageDocumentHelper(doc).getAllPages()) walk.page(p.getObjectHandle());
  if (walk.unsure) return;
  std::set<QPDFObjGen> unused;
  for (const auto& id : originals)
    if (!walk.drawn.count(id)) unused.insert(id);
  if (unused.empty()) return;
  for (auto& res : walk.resources)
    for (const char* category : {"/XObject", "/Properties", "/Pattern"}) {
      OH dict = res.getKey(category);
      if (!dict.isDictionary()) continue;
      for (const auto& key : dict.getKeys()) {
        OH v = dict.getKey(key);
        if (v.isIndirect() && unused.count(v.getObjGen())) dict.removeKey(key);
      }
    }
}

}  // namespace kavro_desktop_lib::pdf::annotations

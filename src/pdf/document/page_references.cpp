/*
 * Strips a removed page from the rest of the document, in memory. forget_page builds a
 * PageForgetter, which notes the page's object number and its annotations, prunes the structures
 * that lead to the page one after another, then sweeps from the trailer for references still left.
 * leads_to_page is the test the destination passes share. Those passes have to run before the
 * sweep, which would cut the page out of a destination array and leave nothing for that test to
 * recognise.
 */
#include "src/pdf/document/page_references.h"

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace kavro_desktop_lib::pdf::pages {

namespace {

using OH = QPDFObjectHandle;

class PageForgetter {
 public:
  // Annotations are remembered by object number; a direct one has none that a field array could be
  // matched against, so it is skipped.
  PageForgetter(QPDF& pdf, OH page) : pdf_(pdf), page_(page.getObjGen()), root_(pdf.getRoot()) {
    OH annots = page.getKey("/Annots");
    if (annots.isArray())
      for (auto& a : annots.aitems())
        if (a.isIndirect()) page_annots_.insert(a.getObjGen());
  }

  void run() {
    // The outline and the links go before the named destinations, because leads_to_page looks
    // names up there and answers false once the entry is gone.
    prune_outline();
    prune_links();
    prune_named_destinations();
    OH open = root_.getKey("/OpenAction");
    if (open.isInitialized() && leads_to_page(open)) root_.removeKey("/OpenAction");
    prune_fields();
    sweep();
  }

 private:
  bool is_page(OH o) const { return o.isIndirect() && o.getObjGen() == page_; }

  // A destination (explicit, named, or a GoTo action's) that leads to the page.
  bool leads_to_page(OH dest, int depth = 0) {
    // Names may point at names in a loop; the depth limit ends that with false.
    if (depth > 4 || dest.isNull()) return false;
    if (dest.isDictionary()) {
      // An action of another kind, such as a URI, is no way to this page; a dictionary without /S
      // is a named destination's value and is followed through its /D.
      if (dest.hasKey("/S") && !dest.getKey("/S").isNameAndEquals("/GoTo")) return false;
      return leads_to_page(dest.getKey("/D"), depth + 1);
    }
    if (dest.isArray()) return dest.getArrayNItems() > 0 && is_page(dest.getArrayItem(0));
    if (dest.isName()) {
      OH dests = root_.getKey("/Dests");
      return dests.isDictionary() && leads_to_page(dests.getKey(dest.getName()), depth + 1);
    }
    if (dest.isString()) {
      OH names = root_.getKey("/Names");
      if (!names.isDictionary() || !names.getKey("/Dests").isDictionary()) return false;
      QPDFNameTreeObjectHelper tree(names.getKey("/Dests"), pdf_);
      OH value;
      return tree.findObject(dest.getUTF8Value(), value) && leads_to_page(value, depth + 1);
    }
    return false;
  }

  bool item_leads_to_page(OH item) {
    return leads_to_page(item.getKey("/Dest")) || leads_to_page(item.getKey("/A"));
  }

  // The kept items of the sibling chain that starts at `first`, their own
  // children pruned and relinked first.
  std::vector<OH> prune_items(OH first, std::set<QPDFObjGen>& seen) {
    // `seen` is shared by the whole outline: an indirect item met again, even under another
    // parent, ends that chain, so it is kept at most once.
    std::vector<OH> kept;
    for (OH item = first; item.isDictionary(); item = item.getKey("/Next")) {
      if (item.isIndirect() && !seen.insert(item.getObjGen()).second) break;  // a cycle
      std::vector<OH> kids = prune_items(item.getKey("/First"), seen);
      relink(item, kids, false);
      if (item_leads_to_page(item)) {
        // A dropped item keeps its own /Next, so the loop can still step past it; the kept ones
        // are relinked by the caller.
        if (kids.empty()) continue;
        // A heading of other items stays, leading nowhere itself.
        item.removeKey("/Dest");
        item.removeKey("/A");
      }
      kept.push_back(item);
    }
    return kept;
  }

  // /First, /Last, /Prev, /Next, /Parent and /Count after pruning. An item
  // keeps its open or closed state; the outline root counts every item
  // visible at the top.
  static void relink(OH parent, const std::vector<OH>& kids, bool is_root) {
    if (kids.empty()) {
      for (const char* k : {"/First", "/Last", "/Count"}) parent.removeKey(k);
      return;
    }
    parent.replaceKey("/First", kids.front());
    parent.replaceKey("/Last", kids.back());
    // Children with /Count 2, -4 and none add 3, 1 and 1, as a closed child hides what is below
    // it: 5, written as -5 when the parent itself was closed.
    long long visible = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
      OH kid = kids[i];
      kid.replaceKey("/Parent", parent);
      if (i > 0) kid.replaceKey("/Prev", kids[i - 1]);
      else kid.removeKey("/Prev");
      if (i + 1 < kids.size()) kid.replaceKey("/Next", kids[i + 1]);
      else kid.removeKey("/Next");
      OH c = kid.getKey("/Count");
      visible += 1 + (c.isInteger() && c.getIntValue() > 0 ? c.getIntValue() : 0);
    }
    OH own = parent.getKey("/Count");
    bool closed = !is_root && own.isInteger() && own.getIntValue() < 0;
    parent.replaceKey("/Count", OH::newInteger(closed ? -visible : visible));
  }

  void prune_outline() {
    OH outlines = root_.getKey("/Outlines");
    if (!outlines.isDictionary()) return;
    std::set<QPDFObjGen> seen;
    relink(outlines, prune_items(outlines.getKey("/First"), seen), true);
  }

  void prune_links() {
    for (auto& ph : QPDFPageDocumentHelper(pdf_).getAllPages()) {
      OH page = ph.getObjectHandle();
      OH annots = page.getKey("/Annots");
      if (!annots.isArray()) continue;
      // Backwards, so that erasing an element does not shift those still to be looked at; the
      // field and sweep loops do the same.
      for (int i = annots.getArrayNItems() - 1; i >= 0; --i) {
        OH a = annots.getArrayItem(i);
        if (a.isDictionary() && a.getKey("/Subtype").isNameAndEquals("/Link") && item_leads_to_page(a))
          annots.eraseItem(i);
      }
    }
  }

  void prune_named_destinations() {
    OH dests = root_.getKey("/Dests");
    if (dests.isDictionary())
      for (const auto& key : dests.getKeys())
        if (leads_to_page(dests.getKey(key), 1)) dests.removeKey(key);
    OH names = root_.getKey("/Names");
    if (!names.isDictionary() || !names.getKey("/Dests").isDictionary()) return;
    QPDFNameTreeObjectHelper tree(names.getKey("/Dests"), pdf_);
    // Names are gathered first and removed after the walk, since a removal changes the tree the
    // iterator stands in.
    std::vector<std::string> gone;
    for (auto& [name, value] : tree)
      if (leads_to_page(value, 1)) gone.push_back(name);
    for (const auto& name : gone) tree.remove(name);
  }

  // Removes the page's widgets from `fields` (a /Fields or /Kids array); a
  // field left without any widget goes too.
  void prune_field_array(OH fields, std::set<QPDFObjGen>& seen) {
    for (int i = fields.getArrayNItems() - 1; i >= 0; --i) {
      OH f = fields.getArrayItem(i);
      if (f.isIndirect() && page_annots_.count(f.getObjGen())) {
        fields.eraseItem(i);
        continue;
      }
      // `seen` ends a /Kids chain that loops back to a field already entered.
      if (!f.isDictionary() || (f.isIndirect() && !seen.insert(f.getObjGen()).second)) continue;
      OH kids = f.getKey("/Kids");
      if (!kids.isArray() || kids.getArrayNItems() == 0) continue;
      prune_field_array(kids, seen);
      // A group whose two buttons were both on the page goes; one with a button elsewhere stays.
      if (kids.getArrayNItems() == 0) fields.eraseItem(i);
    }
  }

  void prune_fields() {
    OH form = root_.getKey("/AcroForm");
    if (page_annots_.empty() || !form.isDictionary() || !form.getKey("/Fields").isArray()) return;
    std::set<QPDFObjGen> seen;
    prune_field_array(form.getKey("/Fields"), seen);
  }

  // Every other reference the document still makes to the page goes: a
  // structure element's /Pg, a thread's bead, anything else.
  void sweep() {
    std::set<QPDFObjGen> visited;
    std::vector<OH> todo{pdf_.getTrailer()};
    auto follow = [&](OH o) {
      if (o.isIndirect()) {
        if (!visited.insert(o.getObjGen()).second) return;
      } else if (!o.isDictionary() && !o.isArray() && !o.isStream()) {
        return;
      }
      todo.push_back(o);
    };
    while (!todo.empty()) {
      OH o = todo.back();
      todo.pop_back();
      if (o.isStream()) o = o.getDict();
      if (o.isDictionary()) {
        for (const auto& key : o.getKeys()) {
          OH v = o.getKey(key);
          if (is_page(v)) o.removeKey(key);
          else follow(v);
        }
      } else if (o.isArray()) {
        for (int i = o.getArrayNItems() - 1; i >= 0; --i) {
          OH v = o.getArrayItem(i);
          if (is_page(v)) o.eraseItem(i);
          else follow(v);
        }
      }
    }
  }

  QPDF& pdf_;
  QPDFObjGen page_;
  OH root_;
  std::set<QPDFObjGen> page_annots_;
};

}  // namespace

void forget_page(QPDF& pdf, QPDFObjectHandle page) { PageForgetter(pdf, page).run(); }

KavroError invalid_page(uint32_t page_index, size_t total) {
  // Widened before 1 is added: index 4294967295 is reported as page 4294967296 instead of wrapping
  // to 0.
  uint64_t n = static_cast<uint64_t>(page_index) + 1;
  return KavroError::page_past_end("Pagina " + std::to_string(n) + " non valida (totale: " + std::to_string(total) + ")", n,
                                   total);
}

}  // namespace kavro_desktop_lib::pdf::pages

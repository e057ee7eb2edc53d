#define POINTERHOLDER_TRANSITION 4
#include "src/pdf/document/signature_values.h"

#include <cmath>
#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document/document.h"
#include "src/pdf/document/incremental.h"

namespace kavro_desktop_lib::pdf::signature_values {

using OH = QPDFObjectHandle;

// A field's type is inherited from its ancestors; a loop in a damaged tree
// ends the walk.
bool is_signature_field(OH node) {
  std::set<QPDFObjGen> seen;
  for (; node.isDictionary(); node = node.getKey("/Parent")) {
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return false;
    OH type = node.getKey("/FT");
    if (type.isName()) return type.getName() == "/Sig";
  }
  return false;
}

namespace {

bool is_widget(OH node) {
  OH sub = node.getKey("/Subtype");
  return sub.isName() ? sub.getName() == "/Widget" : node.hasKey("/Rect") && !node.hasKey("/T");
}

// A signature's box goes with its value: the shown and printed page would
// still read as signed. The widget keeps an empty appearance of its own
// size, so that no reader draws one of its making in its place.
void clear_box(QPDF& pdf, OH widget) {
  if (!widget.isDictionary() || !widget.hasKey("/AP")) return;
  double w = 0, h = 0;
  OH rect = widget.getKey("/Rect");
  if (rect.isArray() && rect.getArrayNItems() == 4) {
    std::vector<double> v;
    for (OH n : rect.aitems()) v.push_back(n.isNumber() ? n.getNumericValue() : 0);
    w = std::abs(v[2] - v[0]);
    h = std::abs(v[3] - v[1]);
  }
  OH empty = OH::newStream(&pdf, "");
  OH dict = empty.getDict();
  dict.replaceKey("/Type", OH::newName("/XObject"));
  dict.replaceKey("/Subtype", OH::newName("/Form"));
  dict.replaceKey("/BBox", OH::newArray({OH::newInteger(0), OH::newInteger(0), OH::newReal(w, 2), OH::newReal(h, 2)}));
  OH ap = OH::newDictionary();
  ap.replaceKey("/N", empty);
  widget.replaceKey("/AP", ap);
  widget.removeKey("/AS");
}

// The widgets of a field: the field itself when merged with its widget, and
// its kids that are widgets rather than fields.
void clear_boxes(QPDF& pdf, OH field) {
  if (is_widget(field)) clear_box(pdf, field);
  OH kids = field.getKey("/Kids");
  if (kids.isArray())
    for (OH k : kids.aitems())
      if (k.isDictionary() && !k.hasKey("/T") && is_widget(k)) clear_box(pdf, k);
}

}  // namespace

bool drop(QPDF& pdf) {
  bool dropped = false;
  std::set<QPDFObjGen> seen;
  // Explicit stack: hostile files nest fields deeply.
  std::vector<OH> todo;
  OH root = pdf.getRoot();
  OH form = root.getKey("/AcroForm");
  if (form.isDictionary() && form.getKey("/Fields").isArray())
    for (OH f : form.getKey("/Fields").aitems()) todo.push_back(f);
  // Copied pages may carry widgets whose fields no form lists; a widget's
  // value may sit on its parent field. A page tree qpdf cannot walk leaves
  // the form's own fields, as before, rather than failing the whole write.
  try {
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
      OH annots = page.getObjectHandle().getKey("/Annots");
      if (!annots.isArray()) continue;
      for (OH a : annots.aitems()) {
        std::set<QPDFObjGen> up;
        for (OH n = a; n.isDictionary(); n = n.getKey("/Parent")) {
          if (n.isIndirect() && !up.insert(n.getObjGen()).second) break;
          todo.push_back(n);
        }
      }
    }
  } catch (const std::exception&) {
  }
  while (!todo.empty()) {
    OH node = todo.back();
    todo.pop_back();
    if (!node.isDictionary()) continue;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    if (node.hasKey("/V") && is_signature_field(node)) {
      node.removeKey("/V");
      clear_boxes(pdf, node);
      dropped = true;
    }
    OH kids = node.getKey("/Kids");
    if (kids.isArray())
      for (OH k : kids.aitems()) todo.push_back(k);
  }
  // /Perms and /DSS hold nothing but signatures and what validates them.
  for (const char* key : {"/Perms", "/DSS"})
    if (root.hasKey(key)) {
      root.removeKey(key);
      dropped = true;
    }
  if (dropped && form.isDictionary()) form.removeKey("/SigFlags");
  return dropped;
}

Status drop_written_whole(QPDF& pdf) {
  try {
    drop(pdf);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return ok_status();
}

Result<std::string> drop_from(std::string bytes) {
  if (!incremental::has_signatures(bytes)) return bytes;
  KAVRO_TRY(auto pdf, document::load_qpdf_bytes(std::move(bytes), "copia del PDF firmato"));
  try {
    drop(*pdf);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return document::write_qpdf_bytes(*pdf, false);
}

}  // namespace kavro_desktop_lib::pdf::signature_values

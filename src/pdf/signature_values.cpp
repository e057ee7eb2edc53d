#define POINTERHOLDER_TRANSITION 4
#include "src/pdf/signature_values.h"

#include <set>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document.h"
#include "src/pdf/incremental.h"

namespace kavro_desktop_lib::pdf::signature_values {

namespace {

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

#include "src/pdf/pages/copied_form.h"

#include <exception>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document/document.h"

namespace kavro_desktop_lib::pdf::copied_form {

namespace {

using OH = QPDFObjectHandle;

bool is_widget(OH annot) { return annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Widget"); }

// Keeps in the field array `fields` (/Fields or a /Kids) only what leads to
// one of `widgets`: a widget of another page goes, and so does a field left
// with no widget.
void keep_fields_of(OH fields, const std::set<QPDFObjGen>& widgets, std::set<QPDFObjGen>& seen) {
  for (int i = fields.getArrayNItems() - 1; i >= 0; --i) {
    OH f = fields.getArrayItem(i);
    if (f.isIndirect() && widgets.count(f.getObjGen())) continue;
    if (!f.isDictionary() || (f.isIndirect() && !seen.insert(f.getObjGen()).second)) {
      fields.eraseItem(i);
      continue;
    }
    OH kids = f.getKey("/Kids");
    if (kids.isArray()) keep_fields_of(kids, widgets, seen);
    // A field is a widget of its own (no /Kids) only when it is on a page.
    if (!kids.isArray() || kids.getArrayNItems() == 0) fields.eraseItem(i);
  }
}

}  // namespace

SourceForm::SourceForm() = default;
SourceForm::SourceForm(SourceForm&&) noexcept = default;
SourceForm::~SourceForm() = default;

std::optional<SourceForm> SourceForm::open(const std::string& path) {
  try {
    SourceForm source;
    source.pdf_ = std::make_unique<QPDF>();
    source.pdf_->setSuppressWarnings(true);
    source.pdf_->processFile(path.c_str());
    OH form = source.pdf_->getRoot().getKey("/AcroForm");
    if (!form.isDictionary() || !form.getKey("/Fields").isArray() || form.getKey("/Fields").getArrayNItems() == 0)
      return std::nullopt;
    if (!document::has_page_tree(*source.pdf_)) return std::nullopt;
    for (auto& page : QPDFPageDocumentHelper(*source.pdf_).getAllPages()) source.pages_.push_back(page.getObjectHandle());
    source.form_ = std::make_unique<QPDFAcroFormDocumentHelper>(*source.pdf_);
    return source;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Result<std::string> SourceForm::give_fields(std::string part_bytes, const std::vector<uint32_t>& pages) {
  try {
    QPDF part;
    part.setSuppressWarnings(true);
    part.processMemoryFile("parte", part_bytes.data(), part_bytes.size());
    std::vector<OH> part_pages;
    for (auto& page : QPDFPageDocumentHelper(part).getAllPages()) part_pages.push_back(page.getObjectHandle());
    if (part_pages.size() != pages.size()) return part_bytes;
    for (uint32_t index : pages)
      if (index >= pages_.size()) return part_bytes;
    QPDFAcroFormDocumentHelper part_form(part);
    std::vector<OH> new_fields;
    std::set<QPDFObjGen> placed;  // the widgets now on the part's pages
    bool any = false;
    for (size_t j = 0; j < pages.size(); ++j) {
      OH source_annots = pages_[pages[j]].getKey("/Annots");
      if (!source_annots.isArray()) continue;
      OH widgets = OH::newArray();
      for (auto& a : source_annots.aitems())
        if (is_widget(a)) widgets.appendItem(a);
      if (widgets.getArrayNItems() == 0) continue;
      any = true;
      std::vector<OH> new_annots;
      std::set<QPDFObjGen> old_fields;
      part_form.transformAnnotations(widgets, new_annots, new_fields, old_fields, QPDFMatrix(), pdf_.get(), form_.get());
      // The page's own widgets (PDFium's copies, without fields) give way
      // to the source's, which lead to their fields.
      OH page = part_pages[j];
      OH kept = OH::newArray();
      OH annots = page.getKey("/Annots");
      if (annots.isArray())
        for (auto& a : annots.aitems())
          if (!is_widget(a)) kept.appendItem(a);
      for (auto& a : new_annots) {
        a.replaceKey("/P", page);
        kept.appendItem(a);
        if (a.isIndirect()) placed.insert(a.getObjGen());
      }
      page.replaceKey("/Annots", kept);
    }
    if (!any) return part_bytes;
    // One field per source field, whatever number of pages its widgets are on.
    std::vector<OH> fields;
    std::set<QPDFObjGen> listed;
    for (auto& f : new_fields)
      if (!f.isIndirect() || listed.insert(f.getObjGen()).second) fields.push_back(f);
    part_form.addAndRenameFormFields(fields);
    OH form = part.getRoot().getKey("/AcroForm");
    OH source_form = pdf_->getRoot().getKey("/AcroForm");
    if (form.isDictionary() && form.getKey("/Fields").isArray()) {
      std::set<QPDFObjGen> seen;
      keep_fields_of(form.getKey("/Fields"), placed, seen);
      // The form's defaults: plain values, and the resources with what they
      // refer to.
      for (const char* key : {"/NeedAppearances", "/DA", "/Q"})
        if (!form.hasKey(key) && source_form.hasKey(key))
          form.replaceKey(key, OH::parse(source_form.getKey(key).unparseResolved()));
      OH resources = source_form.getKey("/DR");
      if (!form.hasKey("/DR") && resources.isDictionary())
        form.replaceKey("/DR", part.copyForeignObject(resources.isIndirect() ? resources : pdf_->makeIndirectObject(resources)));
    }
    return document::write_qpdf_bytes(part);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

}  // namespace kavro_desktop_lib::pdf::copied_form

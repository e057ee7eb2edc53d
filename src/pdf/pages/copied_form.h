// The form fields of pages copied into a new document. PDFium's page copy
// (split, extract) takes a page's widget annotations without the fields they
// belong to, so a filled form would come out as empty boxes: the part gets
// the source's fields whose widgets are on its pages, with their values, and
// nothing of the fields whose widgets it lacks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/util/result.h"

class QPDF;
class QPDFAcroFormDocumentHelper;
class QPDFObjectHandle;

namespace kavro_desktop_lib::pdf::copied_form {

class SourceForm {
 public:
  // The form of the document at `path` (read lazily, never whole into
  // memory); nothing when it has no fields, or qpdf cannot read it (the
  // copy then stays as PDFium made it).
  static std::optional<SourceForm> open(const std::string& path);
  SourceForm(SourceForm&&) noexcept;
  SourceForm& operator=(SourceForm&&) = delete;
  ~SourceForm();

  // `part`, a new document whose pages are copies of the source's pages
  // `pages` in that order, with those pages' widgets given their fields
  // (values, names, kinds, defaults) and the form's defaults. A part whose
  // pages do not match comes back as it is; qpdf's error otherwise.
  Result<std::string> give_fields(std::string part, const std::vector<uint32_t>& pages);

 private:
  SourceForm();
  std::unique_ptr<QPDF> pdf_;
  std::unique_ptr<QPDFAcroFormDocumentHelper> form_;
  std::vector<QPDFObjectHandle> pages_;
};

}  // namespace kavro_desktop_lib::pdf::copied_form

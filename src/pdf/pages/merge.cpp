#include "src/pdf/pages/merge.h"

#include <memory>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document/document.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/signature_values.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::merge {

using OH = QPDFObjectHandle;

Result<bool> merge_into_first(const std::vector<std::string>& inputs, const std::string& output) {
  std::vector<std::unique_ptr<QPDF>> docs;
  uint64_t meant = 0;  // every page of every input
  for (const auto& path : inputs) {
    auto loaded = document::load_qpdf_to_write(path, output);
    if (!loaded.ok()) return false;
    auto pages = output_check::pages_of(*loaded.value(), path);
    if (!pages.ok()) return false;
    meant += pages.value();
    docs.push_back(std::move(loaded).value());
  }
  QPDF& first = *docs.front();
  try {
    QPDFPageDocumentHelper pages(first);
    QPDFAcroFormDocumentHelper form(first);
    for (size_t i = 1; i < docs.size(); ++i) {
      QPDFAcroFormDocumentHelper from_form(*docs[i]);
      for (auto& page : QPDFPageDocumentHelper(*docs[i]).getAllPages()) {
        pages.addPage(page, false);
        OH added = first.getAllPages().back();
        // The page's widgets become its own, their fields join the form
        // (renamed by qpdf where the name is taken).
        if (from_form.hasAcroForm()) form.fixCopiedAnnotations(added, page.getObjectHandle(), from_form);
      }
    }
    // The new file no longer matches what any signature covers.
    signature_values::drop(first);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  // The other files' streams are copied from their open files as the file is written.
  KAVRO_CHECK(document::save_qpdf(first, output, false, fs_util::permission_limit(inputs),
                                  output_check::verifier({inputs.front(), meant, {}, {}})));
  return true;
}

}  // namespace kavro_desktop_lib::pdf::merge

#define POINTERHOLDER_TRANSITION 4
#include "src/pdf/document/security.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/page_tree_counts.h"
#include "src/pdf/document/password_prep.h"
#include "src/pdf/document/signature_values.h"
#include "src/util/fs_util.h"
#include "src/util/hex.h"

namespace kavro_desktop_lib::pdf::security {

namespace {

// The writer keeps the first identifier of a trailer's /ID and makes up a
// second one. A file that gets its first /ID here is being created as far as
// identifiers go, so both halves must be the same: the made-up half is
// overwritten with the first (same length, so no offset moves; the AES-256
// handler does not derive its key from /ID).
void make_id_halves_equal(std::string& bytes, const std::string& id) {
  const std::string first = hex::encode(id);
  const std::string head = "/ID [<" + first + "><";
  for (size_t at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at + 1)) {
    size_t second = at + head.size();
    size_t end = bytes.find('>', second);
    if (end == std::string::npos || end - second != first.size()) continue;
    bytes.replace(second, first.size(), first);
  }
}

}  // namespace

Result<std::string> encrypt_document(QPDF& doc, const std::string& user_password, const std::string& owner_password) {
  // A file that opened with the empty user password was decrypted on load;
  // the writer drops its old encryption dictionary and writes the new one.
  KAVRO_TRY(const std::string user, password_prep::prepare(user_password, password_prep::Whose::User));
  std::string owner = user;
  if (!owner_password.empty()) {
    KAVRO_TRY(owner, password_prep::prepare(owner_password, password_prep::Whose::Owner));
  }
  try {
    QPDFObjectHandle trailer = doc.getTrailer();
    std::optional<std::string> new_id;
    if (!trailer.hasKey("/ID")) {
      std::string id = fs_util::uuid_v4_bytes();  // a file without /ID gets a fresh one
      new_id = id;
      trailer.replaceKey("/ID", QPDFObjectHandle::newArray({QPDFObjectHandle::newString(id), QPDFObjectHandle::newString(id)}));
    }
    QPDFWriter w(doc);
    w.setOutputMemory();
    w.setR6EncryptionParameters(user.c_str(), owner.c_str(), /*allow_accessibility=*/true,
                                /*allow_extract=*/false, /*allow_assemble=*/false, /*allow_annotate_and_form=*/false,
                                /*allow_form_filling=*/false, /*allow_modify_other=*/false, qpdf_r3p_full,
                                /*encrypt_metadata_aes=*/true);
    w.setMinimumPDFVersion("1.7");
    w.write();
    auto buf = w.getBufferSharedPointer();
    std::string out(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    if (new_id) make_id_halves_equal(out, *new_id);
    return out;
  } catch (const std::exception& e) {
    return KavroError::pdf(std::string("Cifratura fallita: ") + e.what());
  }
}

Status check_passwords(const std::string& user_password, const std::string& owner_password) {
  KAVRO_CHECK(password_prep::prepare(user_password, password_prep::Whose::User));
  KAVRO_CHECK(password_prep::prepare(owner_password, password_prep::Whose::Owner));
  return ok_status();
}

Status encrypt_pdf(const std::string& path, const std::string& user_password, const std::string& owner_password,
                   const std::string& output_path) {
  KAVRO_TRY(std::string input, path_guard::validate_read_path(path));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_path));
  KAVRO_CHECK(check_passwords(user_password, owner_password));
  if (!document::has_pdf_header(input)) return KavroError::pdf("Caricamento PDF fallito: " + document::not_a_pdf(input).message());
  auto bytes = fs_util::read_file(input);
  if (!bytes.ok()) return KavroError::pdf("Caricamento PDF fallito: " + bytes.error().message());
  std::string encrypted;
  uint64_t page_count = 0;
  {
    QPDF doc;
    doc.setSuppressWarnings(true);
    try {
      doc.processMemoryFile(input.c_str(), bytes.value().data(), bytes.value().size());
    } catch (const QPDFExc& e) {
      if (e.getErrorCode() == qpdf_e_password) return KavroError::pdf("Il PDF è già protetto da password");
      return KavroError::pdf(std::string("Caricamento PDF fallito: ") + e.what());
    } catch (const std::exception& e) {
      return KavroError::pdf(std::string("Caricamento PDF fallito: ") + e.what());
    }
    auto pages = output_check::pages_of(doc, input);
    if (!pages.ok()) return pages.error();
    page_count = pages.value();
    page_tree_counts::mend(doc);
    // The encrypted file no longer matches what its signatures cover.
    try {
      signature_values::drop(doc);
    } catch (const std::exception& e) {
      return KavroError::pdf(std::string("Caricamento PDF fallito: ") + e.what());
    }
    KAVRO_TRY(std::string out, encrypt_document(doc, user_password, owner_password));
    encrypted = std::move(out);
  }
  // The check opens the output as a reader will, with the user's password.
  KAVRO_TRY(std::string opens_with, password_prep::prepare(user_password, password_prep::Whose::User));
  if (auto w = fs_util::write_file_atomic(output, encrypted, fs_util::permission_limit({input}),
                                          output_check::verifier({input, page_count, {}, std::move(opens_with)}));
      !w.ok())
    return KavroError::pdf("Salvataggio fallito: " + w.error().message());
  return ok_status();
}

KAVRO_COMMAND(encrypt_pdf, [](const commands::Args& a, const commands::Supplied&) -> Result<nlohmann::json> {
  KAVRO_CHECK(encrypt_pdf(a.text("path"), a.text("userPassword"), a.text("ownerPassword"), a.text("outputPath")));
  return nlohmann::json(nullptr);
});
KAVRO_FILE_WRITER(encrypt_pdf);

}  // namespace kavro_desktop_lib::pdf::security

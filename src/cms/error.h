// CmsError: the error of the CMS and PKCS#12 layer. Commands turn it into a
// KavroError once (pdf::sign::cms_error).
#pragma once

#include <optional>
#include <string>

#include "engine/error.h"
#include "src/cms/der.h"
#include "src/util/result.h"  // KAVRO_TRY serves CmsResult too

namespace kavro_desktop_lib::cms {

class CmsError {
 public:
  enum class Kind { WrongPassword, NoPrivateKey, UnsupportedKey, UnsupportedAlgorithm, InvalidCms, NoSignerCertificate, SigningFailed };

  static CmsError wrong_password() { return {Kind::WrongPassword, {}}; }
  static CmsError no_private_key() { return {Kind::NoPrivateKey, {}}; }
  static CmsError unsupported_key(std::string d) { return {Kind::UnsupportedKey, std::move(d)}; }
  static CmsError unsupported_algorithm(std::string d) { return {Kind::UnsupportedAlgorithm, std::move(d)}; }
  static CmsError invalid_cms(std::string d) { return {Kind::InvalidCms, std::move(d)}; }
  static CmsError invalid_cms(const der::Error& e) { return {Kind::InvalidCms, e.what}; }
  static CmsError no_signer_certificate() { return {Kind::NoSignerCertificate, {}}; }
  static CmsError signing_failed(std::string d) { return {Kind::SigningFailed, std::move(d)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The Italian display text, the detail in its placeholder.
  std::string display() const;

 private:
  CmsError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_;
  std::string detail_;
};

// A value or a CmsError.
template <class T>
using CmsResult = kavro_pdf_engine::Expected<T, CmsError>;

}  // namespace kavro_desktop_lib::cms


// CmsError: the error of the CMS and PKCS#12 layer. Commands turn it into a
// KavroError once (pdf::sign::cms_error).
#pragma once

#include <optional>
#include <string>

#include "src/cms/der.h"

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
class CmsResult {
 public:
  CmsResult(T v) : value_(std::move(v)), ok_(true) {}
  CmsResult(CmsError e) : error_(std::move(e)) {}
  bool ok() const { return ok_; }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T&& take() { return std::move(*value_); }
  const CmsError& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<CmsError> error_;
  bool ok_ = false;
};

}  // namespace kavro_desktop_lib::cms

#define CMS_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                  \
  if (!tmp.ok()) return tmp.error();  \
  decl = tmp.take()
#define CMS_TRY(decl, expr) CMS_TRY_IMPL(KAVRO_CMS_CONCAT(cms_try_, __LINE__), decl, expr)
#define KAVRO_CMS_CONCAT_(a, b) a##b
#define KAVRO_CMS_CONCAT(a, b) KAVRO_CMS_CONCAT_(a, b)

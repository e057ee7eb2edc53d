// Signing identities: the signer's certificate, its chain and private key
// read from a PKCS#12 file. Nothing of an identity is ever stored or logged.
#pragma once

#include <string>
#include <vector>

#include "src/cms/certificate.h"
#include "src/cms/error.h"
#include "src/cms/ossl.h"

namespace kavro_desktop_lib::cms {

class PrivateKey {
 public:
  enum class Kind { Rsa, P256, P384 };
  PrivateKey(Kind kind, ossl::PKey key) : kind_(kind), key_(std::move(key)) {}
  Kind kind() const { return kind_; }
  EVP_PKEY* get() const { return key_.get(); }

 private:
  Kind kind_;
  ossl::PKey key_;
};

struct SigningIdentity {
  Certificate certificate;
  std::vector<der::Bytes> chain;  // the other certificates of the key entry
  PrivateKey key;
  bool rsa_pss = false;

  static CmsResult<SigningIdentity> from_pkcs12(std::string_view file, const std::string& password);
  CertSummary summary() const { return summarize(certificate); }
  // Diagnostic form; never shows key material or certificate bytes.
  std::string debug() const;
};

}  // namespace kavro_desktop_lib::cms

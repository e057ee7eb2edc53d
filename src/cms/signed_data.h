// Detached CMS SignedData (RFC 5652) as the PDF subfilter adbe.pkcs7.detached
// uses it: building one with a SigningIdentity, its worst-case size, and
// verifying one against the bytes it claims to sign.
#pragma once

#include <chrono>
#include <optional>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "src/cms/certificate.h"
#include "src/cms/error.h"
#include "src/cms/identity.h"

namespace kavro_desktop_lib::cms {

class DigestAlg {
 public:
  enum Value { Sha1, Sha256, Sha384, Sha512 };
  constexpr DigestAlg(Value v) : v_(v) {}
  constexpr Value value() const { return v_; }
  bool operator==(const DigestAlg&) const = default;

  const char* display_name() const;
  size_t output_len() const;
  const char* oid() const;
  const EVP_MD* md() const;
  static std::optional<DigestAlg> from_oid(std::string_view dotted);

  der::Bytes digest(der::View data) const;
  // One pass over several pieces, in order (the two ranges of a PDF).
  der::Bytes digest(std::span<const der::View> pieces) const;

 private:
  Value v_;
};

using SystemTime = std::chrono::system_clock::time_point;

// The OID held as an AlgorithmIdentifier's parameters (whole encoding given).
CmsResult<std::string> params_oid(der::View algorithm_identifier);
// Attribute ::= SEQUENCE { type, SET { value } }.
der::Bytes attribute(std::string_view type_oid, der::View value);
// DER SET OF (tag 0x31) of the given elements, sorted; equal elements fail.
CmsResult<der::Bytes> set_of(std::vector<der::Bytes> elements);
CmsResult<der::Bytes> signed_attributes(der::View digest, SystemTime signing_time);
CmsResult<der::Bytes> assemble_content_info(const SigningIdentity& id, DigestAlg alg, der::View signed_attrs,
                                            der::View signature);
CmsResult<der::Bytes> sign_detached(const SigningIdentity& id, der::View content, SystemTime signing_time);
CmsResult<der::Bytes> sign_detached(const SigningIdentity& id, std::span<const der::View> content,
                                    SystemTime signing_time);
CmsResult<size_t> signed_size_estimate(const SigningIdentity& id);

// The RFC 6979 nonce for an ECDSA key (private scalar x, group order q) and a
// message hash: exposed for the published test vectors.
der::Bytes rfc6979_nonce(const BIGNUM* x, const BIGNUM* q, DigestAlg alg, der::View hash);
// Deterministic ECDSA over a hash; the DER Ecdsa-Sig-Value.
CmsResult<der::Bytes> ecdsa_sign_deterministic(EVP_PKEY* key, DigestAlg alg, der::View hash);

// --- verification ---

struct EmbeddedCertificate {
  Certificate cert;
  der::Bytes der;
};

struct SignerInfo {
  bool by_issuer_serial = true;
  der::View issuer, serial;  // issuerAndSerialNumber (whole Name, INTEGER content)
  der::View key_id;          // subjectKeyIdentifier
  std::string digest_oid;
  std::optional<std::vector<der::Tlv>> signed_attrs;  // Attribute elements, as stored
  std::string signature_oid;
  std::optional<der::View> signature_params;  // whole encoding
  der::View signature;
};

struct SignedData {
  std::shared_ptr<const der::Bytes> buffer;
  bool has_econtent = false;
  std::vector<Certificate> certificates;
  std::vector<SignerInfo> signer_infos;
};

struct VerifiedSignature {
  der::Bytes certificate_der;
  CertSummary summary;
  std::string digest_algorithm;
  std::vector<der::Bytes> chain;
  std::optional<std::string> signing_time;
  bool digest_matches = false;
  bool signature_valid = false;
};

CmsResult<SignedData> parse_signed_data(der::View blob);
std::vector<EmbeddedCertificate> embedded_certificates(const SignedData& sd);
std::optional<size_t> find_signer(const std::vector<EmbeddedCertificate>& entries, const SignerInfo& si);
std::optional<der::Tlv> attribute_value(const std::vector<der::Tlv>& attrs, std::string_view type_oid);
CmsResult<bool> verify_signature(const SignerInfo& si, const Certificate& cert, der::View message);
// The same for a message known by its digests: `digest_of` answers the
// message's hash under the algorithm the signature uses.
CmsResult<bool> verify_signature_of(const SignerInfo& si, const Certificate& cert,
                                    const std::function<der::Bytes(DigestAlg)>& digest_of);
CmsResult<ossl::PKey> rsa_public_key(der::View subject_public_key);
bool rsa_verify_pkcs1v15(EVP_PKEY* key, DigestAlg alg, der::View message, der::View signature);
bool rsa_verify_pss(EVP_PKEY* key, DigestAlg alg, int salt_len, der::View message, der::View signature);
bool rsa_verify_pkcs1v15_hash(EVP_PKEY* key, DigestAlg alg, der::View hash, der::View signature);
bool rsa_verify_pss_hash(EVP_PKEY* key, DigestAlg alg, int salt_len, der::View hash, der::View signature);

// The length of a BER element with indefinite lengths (as NSS writes CMS),
// and its DER re-encoding as a ContentInfo; nothing when it does not parse.
std::optional<size_t> ber_total_len(der::View bytes);
std::optional<der::Bytes> ber_content_info_to_der(der::View ber);

CmsResult<VerifiedSignature> verify_detached(der::View blob, der::View signed_bytes);
CmsResult<VerifiedSignature> verify_detached(der::View blob, std::span<const der::View> signed_bytes);
// The signed bytes handed over in order, piece by piece, as often as the
// check needs them (a file's ranges read through a bounded buffer).
using SignedBytes = std::function<void(const std::function<void(der::View)>& piece)>;
CmsResult<VerifiedSignature> verify_detached(der::View blob, const SignedBytes& signed_bytes);
CmsResult<der::Bytes> signer_certificate(der::View blob);

}  // namespace kavro_desktop_lib::cms

// The verification half of the SignedData module: strict parsing of a
// detached SignedData, the signer lookup and the signature checks.
#include <openssl/cms.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "src/cms/oids.h"
#include "src/cms/signed_data.h"

namespace kavro_desktop_lib::cms {

namespace {

using der::Error;
using der::Reader;
using der::Tlv;

// Reads the SignerInfo fields in their fixed order and stops at the first mismatch, leaving the
// reason in e->what for the caller to wrap. The views it stores point into the bytes behind t, so
// the result is good only while those bytes live; parse_signed_data keeps them in
// SignedData::buffer.
std::optional<SignerInfo> parse_signer_info(const Tlv& t, Error* e) {
  if (t.tag != der::kSequence) {
    e->what = "SignerInfo is not a SEQUENCE";
    return std::nullopt;
  }
  SignerInfo si;
  Reader r(t.content);
  // Only the tag is checked: which form the signer identifier has is read from its own tag below,
  // not from the version number.
  if (!r.expect(der::kInteger, "SignerInfo version", e)) return std::nullopt;
  auto sid = r.next(e);
  if (!sid) return std::nullopt;
  // The signer is named in one of two ways: a SEQUENCE of issuer and serial number, or a primitive
  // [0] whose content is the bare subject key identifier. find_signer chooses its comparison by
  // by_issuer_serial.
  if (sid->tag == der::kSequence) {
    Reader s(sid->content);
    auto issuer = s.expect(der::kSequence, "issuer", e);
    if (!issuer) return std::nullopt;
    auto serial = s.expect(der::kInteger, "serialNumber", e);
    if (!serial) return std::nullopt;
    if (!s.empty()) {
      e->what = "IssuerAndSerialNumber: trailing data";
      return std::nullopt;
    }
    // The issuer keeps its header because names_equal works on whole Names; the serial is content
    // only, the form find_signer compares byte for byte with Certificate::serial.
    si.issuer = issuer->whole;
    si.serial = serial->content;
  } else if (sid->tag == der::context(0, false)) {
    si.by_issuer_serial = false;
    si.key_id = sid->content;
  } else {
    e->what = "SignerIdentifier: unexpected tag";
    return std::nullopt;
  }
  auto dalg = r.expect(der::kSequence, "digestAlgorithm", e);
  if (!dalg) return std::nullopt;
  {
    Reader a(dalg->content);
    auto id = a.expect(der::kOid, "digestAlgorithm", e);
    if (!id) return std::nullopt;
    // An OID that oid_text cannot render becomes "?", which is no dotted OID, so parsing goes on
    // and the refusal is left to whoever looks the algorithm up.
    si.digest_oid = der::oid_text(id->content).value_or("?");
  }
  // The attributes are optional, and absent differs from present but empty: without them
  // signed_attrs stays unset and verify_detached takes the signature to cover the document bytes
  // directly.
  if (r.peek() == der::context(0, true)) {
    auto attrs = r.next(e);
    if (!attrs) return std::nullopt;
    std::vector<Tlv> list;
    Reader a(attrs->content);
    while (!a.empty()) {
      auto attr = a.expect(der::kSequence, "Attribute", e);
      if (!attr) return std::nullopt;
      Reader f(attr->content);
      if (!f.expect(der::kOid, "Attribute type", e)) return std::nullopt;
      auto values = f.expect(der::kSet, "Attribute values", e);
      if (!values) return std::nullopt;
      if (!f.empty()) {
        e->what = "Attribute: trailing data";
        return std::nullopt;
      }
      // The values are walked only to prove that each one parses; attribute_value reads them again
      // when one is wanted.
      Reader v(values->content);
      while (!v.empty())
        if (!v.next(e)) return std::nullopt;
      // Whole encodings are compared. set_of fails on equal elements too when the signed message
      // is rebuilt, so this check moves the refusal to parse time, with its own message.
      for (const Tlv& seen : list)
        if (seen.whole == attr->whole) {
          e->what = "signed attributes hold a duplicate element";
          return std::nullopt;
        }
      list.push_back(*attr);
    }
    si.signed_attrs = std::move(list);
  }
  auto salg = r.expect(der::kSequence, "signatureAlgorithm", e);
  if (!salg) return std::nullopt;
  {
    Reader a(salg->content);
    auto id = a.expect(der::kOid, "signatureAlgorithm", e);
    if (!id) return std::nullopt;
    si.signature_oid = der::oid_text(id->content).value_or("?");
    // Parameters may be missing, as is usual for ECDSA. They are kept with their header because
    // parse_pss_params expects one complete element.
    if (!a.empty()) {
      auto p = a.next(e);
      if (!p) return std::nullopt;
      si.signature_params = p->whole;
      if (!a.empty()) {
        e->what = "signatureAlgorithm: trailing data";
        return std::nullopt;
      }
    }
  }
  auto sig = r.expect(der::kOctetString, "signature", e);
  if (!sig) return std::nullopt;
  si.signature = sig->content;
  // Unsigned attributes lie outside what the signature covers and nothing here uses them, so the
  // element is stepped over once its header has parsed.
  if (r.peek() == der::context(1, true) && !r.next(e)) return std::nullopt;
  if (!r.empty()) {
    e->what = "SignerInfo: trailing data";
    return std::nullopt;
  }
  return si;
}

// Builds an OpenSSL public key from a group name and an encoded curve point. The result is null
// when OpenSSL refuses either of them or the point fails the public key check.
ossl::PKey ec_public_key(const char* group, der::View point) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // These parameters point at the caller's memory rather than copying it, so group and point must
  // outlive the fromdata call. The casts only satisfy an API that takes non-const pointers, and
  // size 0 makes OpenSSL measure the group name itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(point.data()), point.size()),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 || EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) <= 0)
    return nullptr;
  // Ownership is taken before the check below, so a key that fails it is still freed.
  ossl::PKey owned(key);
  // fromdata does not check that the point lies on the curve.
  ossl::PKeyCtx check(EVP_PKEY_CTX_new(owned.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) <= 0) return nullptr;
  return owned;
}

// Demands strict DER for an ECDSA signature before OpenSSL sees it: one SEQUENCE holding exactly
// two INTEGERs, neither empty nor negative, with nothing after them.
bool ecdsa_sig_decodes(der::View sig) {
  Error e;
  auto seq = der::parse_single(sig, &e);
  if (!seq || seq->tag != der::kSequence) return false;
  Reader r(seq->content);
  for (int i = 0; i < 2; ++i) {
    auto v = r.expect(der::kInteger, "Ecdsa-Sig-Value", &e);
    if (!v || v->content.empty() || (static_cast<uint8_t>(v->content[0]) & 0x80)) return false;
    // A leading zero byte is allowed only where the next byte has its top bit set. Content 00 8F
    // passes, 00 7F is refused as not minimal, and a lone 00 passes here and is left for OpenSSL
    // to reject as a zero value.
    if (v->content.size() > 1 && v->content[0] == 0 && !(static_cast<uint8_t>(v->content[1]) & 0x80)) return false;
  }
  return r.empty();
}

// Checks a signature over a hash that is already computed. A padding of 0 means an EC key, and
// then md and salt are ignored; otherwise padding is one of OpenSSL's RSA padding constants.
bool verify_prehash(EVP_PKEY* key, int padding, const EVP_MD* md, int salt, der::View hash, der::View sig) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) <= 0) return false;
  if (padding) {
    // The digest must be named even though the hash is given: without it PKCS#1 v1.5 would compare
    // the bare hash instead of the DigestInfo structure that was signed.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md) <= 0)
      return false;
    // The salt length and MGF1 digest are accepted only once PSS padding is set, so these calls
    // have to follow the padding call. MGF1 runs on the same digest as the message hash.
    if (padding == RSA_PKCS1_PSS_PADDING &&
        (EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), salt) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) <= 0))
      return false;
  }
  int rc = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                           reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
  // A failed check leaves entries in OpenSSL's per-thread error queue, where a later, unrelated
  // call could pick them up. Both a mismatch (0) and an internal error (negative) count as not
  // verified.
  ERR_clear_error();
  return rc == 1;
}

// The values a field takes when the encoding leaves it out: an empty SEQUENCE means SHA-1 with a
// 20 byte salt.
struct PssParams {
  std::string hash_oid = oids::kSha1;
  int salt = 20;
};

// Starts from the defaults in PssParams and overwrites what the encoding states. Each field sits
// in its own explicit context tag from [0] to [3], and any of them may be absent.
std::optional<PssParams> parse_pss_params(der::View params, Error* e) {
  auto seq = der::parse_single(params, e);
  if (!seq) return std::nullopt;
  if (seq->tag != der::kSequence) {
    e->what = "RSASSA-PSS-params is not a SEQUENCE";
    return std::nullopt;
  }
  PssParams p;
  Reader r(seq->content);
  int last = -1;
  while (!r.empty()) {
    auto f = r.next(e);
    if (!f) return std::nullopt;
    // The field number is the distance from tag [0]: A2 minus A0 gives 2, the salt length.
    // Comparing it with last refuses repeated and misplaced fields, so [2] followed by [0] fails
    // because 0 is not above 2; starting at -1 lets [0] come first.
    int n = f->tag - der::context(0, true);
    if (n < 0 || n > 3 || n <= last) {
      e->what = "RSASSA-PSS-params: unexpected field";
      return std::nullopt;
    }
    last = n;
    auto inner = der::parse_single(f->content, e);
    if (!inner) return std::nullopt;
    if (n == 0 || n == 1) {
      if (inner->tag != der::kSequence) {
        e->what = "RSASSA-PSS-params: AlgorithmIdentifier expected";
        return std::nullopt;
      }
      Reader a(inner->content);
      auto id = a.expect(der::kOid, "RSASSA-PSS-params algorithm", e);
      if (!id) return std::nullopt;
      if (n == 0) p.hash_oid = der::oid_text(id->content).value_or("?");
    } else {
      if (inner->tag != der::kInteger) {
        e->what = "RSASSA-PSS-params: INTEGER expected";
        return std::nullopt;
      }
      auto v = der::integer_value(inner->content, e);
      if (!v) return std::nullopt;
      if (n == 2) {
        // Checked on the wide value before the cast to int. It also keeps out negative numbers,
        // which OpenSSL would read as special salt modes rather than lengths.
        if (*v < 0 || *v > 255) {
          e->what = "RSASSA-PSS-params: salt length out of range";
          return std::nullopt;
        }
        p.salt = static_cast<int>(*v);
      } else if (*v != 1) {
        // 1 is the one trailer value the standard defines, so any other number describes a
        // signature format that cannot be checked here.
        e->what = "RSASSA-PSS-params: trailer field other than 1";
        return std::nullopt;
      }
    }
  }
  return p;
}

// Maps the signature OIDs that name RSA and a hash together. Plain rsaEncryption yields nothing,
// which sends verify_signature_of to the SignerInfo's digest algorithm instead.
std::optional<DigestAlg> rsa_row_hash(const std::string& oid) {
  if (oid == oids::kSha1WithRsa) return DigestAlg(DigestAlg::Sha1);
  if (oid == oids::kSha256WithRsa) return DigestAlg(DigestAlg::Sha256);
  if (oid == oids::kSha384WithRsa) return DigestAlg(DigestAlg::Sha384);
  if (oid == oids::kSha512WithRsa) return DigestAlg(DigestAlg::Sha512);
  return std::nullopt;
}

// There is no SHA-1 row, so ECDSA with SHA-1 ends as an unsupported algorithm in
// verify_signature_of.
std::optional<DigestAlg> ecdsa_row_hash(const std::string& oid) {
  if (oid == oids::kEcdsaSha256) return DigestAlg(DigestAlg::Sha256);
  if (oid == oids::kEcdsaSha384) return DigestAlg(DigestAlg::Sha384);
  if (oid == oids::kEcdsaSha512) return DigestAlg(DigestAlg::Sha512);
  return std::nullopt;
}

}  // namespace

// Parses from the outside in: ContentInfo, SignedData, certificates, then signer infos. Leftover
// bytes at any of these levels that the code checks are an error. It judges structure only;
// digests and signatures are left to verify_detached.
CmsResult<SignedData> parse_signed_data(der::View blob) {
  Error e;
  SignedData sd;
  // The blob is copied first and everything is parsed from the copy, so the stored views do not
  // depend on the caller's memory. Sharing it by pointer keeps its address the same when
  // SignedData is moved or copied.
  auto buffer = std::make_shared<der::Bytes>(blob);
  sd.buffer = buffer;
  der::View data(*buffer);
  auto ci = der::parse_single(data, &e);
  if (!ci) return CmsError::invalid_cms("ContentInfo: " + e.what);
  if (ci->tag != der::kSequence) return CmsError::invalid_cms("ContentInfo: not a SEQUENCE");
  Reader r(ci->content);
  auto type = r.expect(der::kOid, "contentType", &e);
  if (!type) return CmsError::invalid_cms("ContentInfo: " + e.what);
  auto content = r.expect(der::context(0, true), "content", &e);
  if (!content) return CmsError::invalid_cms("ContentInfo: " + e.what);
  if (!r.empty()) return CmsError::invalid_cms("ContentInfo: trailing data");
  std::string type_oid = der::oid_text(type->content).value_or("?");
  if (type_oid != oids::kSignedData) return CmsError::invalid_cms("tipo di contenuto " + type_oid + " invece di SignedData");
  // Captures e by reference and reads it when called, which is why the checks below set e.what
  // just before returning bad().
  auto bad = [&]() { return CmsError::invalid_cms("SignedData: " + e.what); };
  auto seq = der::parse_single(content->content, &e);
  if (!seq) return bad();
  if (seq->tag != der::kSequence) {
    e.what = "not a SEQUENCE";
    return bad();
  }
  Reader s(seq->content);
  if (!s.expect(der::kInteger, "version", &e)) return bad();
  // The set must be present but its entries are not read, as the algorithm used comes from the
  // SignerInfo.
  auto digests = s.expect(der::kSet, "digestAlgorithms", &e);
  if (!digests) return bad();
  auto encap = s.expect(der::kSequence, "encapContentInfo", &e);
  if (!encap) return bad();
  {
    Reader ec(encap->content);
    if (!ec.expect(der::kOid, "eContentType", &e)) return bad();
    // Embedded content is recorded rather than refused here: verify_detached rejects it, while
    // signer_certificate can still answer for such a blob.
    if (!ec.empty()) {
      auto ect = ec.expect(der::context(0, true), "eContent", &e);
      if (!ect) return bad();
      sd.has_econtent = true;
    }
    if (!ec.empty()) {
      e.what = "encapContentInfo: trailing data";
      return bad();
    }
  }
  if (s.peek() == der::context(0, true)) {
    auto certs = s.next(&e);
    if (!certs) return bad();
    Reader c(certs->content);
    while (!c.empty()) {
      auto el = c.next(&e);
      if (!el) return bad();
      if (el->tag != der::kSequence) continue;  // other certificate formats
      // One certificate that does not parse fails the whole blob, even if it is not the signer's.
      auto cert = parse_certificate(el->whole);
      if (!cert.ok()) {
        e.what = cert.error().detail();
        return bad();
      }
      sd.certificates.push_back(std::move(cert).value());
    }
  }
  // The optional revocation lists are stepped over unread.
  if (s.peek() == der::context(1, true) && !s.next(&e)) return bad();
  auto infos = s.expect(der::kSet, "signerInfos", &e);
  if (!infos) return bad();
  if (!s.empty()) {
    e.what = "trailing data";
    return bad();
  }
  Reader i(infos->content);
  // An empty set leaves signer_infos empty without an error, so callers must test for that before
  // they take the first one.
  while (!i.empty()) {
    auto el = i.next(&e);
    if (!el) return bad();
    auto si = parse_signer_info(*el, &e);
    if (!si) return bad();
    sd.signer_infos.push_back(std::move(*si));
  }
  return sd;
}

// Keeps the order of sd.certificates, so an index from find_signer fits both lists. The DER is
// copied into owned bytes that can be returned after sd is gone.
std::vector<EmbeddedCertificate> embedded_certificates(const SignedData& sd) {
  std::vector<EmbeddedCertificate> out;
  for (const auto& c : sd.certificates) out.push_back({c, der::Bytes(c.der)});
  return out;
}

// Returns the index of the first match, or nothing. In the key identifier form a certificate
// without that extension cannot match.
std::optional<size_t> find_signer(const std::vector<EmbeddedCertificate>& entries, const SignerInfo& si) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const Certificate& c = entries[i].cert;
    if (si.by_issuer_serial) {
      if (names_equal(c.issuer, si.issuer) && c.serial == si.serial) return i;
    } else if (c.subject_key_id && *c.subject_key_id == si.key_id) {
      return i;
    }
  }
  return std::nullopt;
}

// Finds the first attribute of the given type and returns its first value. An attribute with an
// empty value set gives the same answer as a missing one.
std::optional<Tlv> attribute_value(const std::vector<Tlv>& attrs, std::string_view type_oid) {
  for (const Tlv& a : attrs) {
    Error e;
    Reader r(a.content);
    auto type = r.next(&e);
    auto values = r.next(&e);
    if (!type || !values) continue;
    if (der::oid_text(type->content).value_or("") != type_oid) continue;
    Reader v(values->content);
    if (v.empty()) return std::nullopt;
    return v.next(&e);
  }
  return std::nullopt;
}

// Takes the bare RSA key from a certificate and wraps it in a SubjectPublicKeyInfo, the form
// d2i_PUBKEY decodes. The decoded numbers must then pass the limits below.
CmsResult<ossl::PKey> rsa_public_key(der::View bits) {
  const std::string malformed = "chiave pubblica RSA: SPKI cryptographic key data malformed";
  der::Bytes alg = der::sequence({der::oid(oids::kRsaEncryption), der::null()});
  // The zero byte in front is the BIT STRING's count of unused bits.
  der::Bytes spki = der::sequence({alg, der::tlv(der::kBitString, der::Bytes(1, '\0') + der::Bytes(bits))});
  const unsigned char* p = reinterpret_cast<const unsigned char*>(spki.data());
  ossl::PKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  ERR_clear_error();
  if (!key) return CmsError::invalid_cms(malformed);
  // Null at first, so a failed read is caught by the test below; on success OpenSSL allocates the
  // numbers and nn and ee free them.
  BIGNUM *n = nullptr, *e = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
  ossl::Bn nn(n), ee(e);
  // The null tests must come first because the BN calls need real numbers. The usual exponent
  // 65537 is odd and 17 bits long, so it passes; an even modulus, one over 4096 bits, or an
  // exponent of 1 does not.
  if (!n || !e || BN_num_bits(n) > 4096 || !BN_is_odd(n) || !BN_is_odd(e) || BN_num_bits(e) > 33 ||
      BN_cmp(e, n) >= 0 || BN_is_one(e))
    return CmsError::invalid_cms(malformed);
  return key;
}

bool rsa_verify_pkcs1v15(EVP_PKEY* key, DigestAlg alg, der::View message, der::View signature) {
  return rsa_verify_pkcs1v15_hash(key, alg, alg.digest(message), signature);
}

bool rsa_verify_pkcs1v15_hash(EVP_PKEY* key, DigestAlg alg, der::View hash, der::View signature) {
  // The signature must be as long as the modulus, rounded up to bytes: 2048 bits need (2048 + 7) /
  // 8 = 256. One with its leading zero byte stripped is refused.
  if (signature.size() != (static_cast<size_t>(EVP_PKEY_get_bits(key)) + 7) / 8) return false;
  return verify_prehash(key, RSA_PKCS1_PADDING, alg.md(), 0, hash, signature);
}

bool rsa_verify_pss(EVP_PKEY* key, DigestAlg alg, int salt_len, der::View message, der::View signature) {
  return rsa_verify_pss_hash(key, alg, salt_len, alg.digest(message), signature);
}

// A salt_len of zero or more must match the signature's salt exactly.
bool rsa_verify_pss_hash(EVP_PKEY* key, DigestAlg alg, int salt_len, der::View hash, der::View signature) {
  if (signature.size() != (static_cast<size_t>(EVP_PKEY_get_bits(key)) + 7) / 8) return false;
  return verify_prehash(key, RSA_PKCS1_PSS_PADDING, alg.md(), salt_len, hash, signature);
}

CmsResult<bool> verify_signature(const SignerInfo& si, const Certificate& cert, der::View message) {
  return verify_signature_of(si, cert, [&](DigestAlg alg) { return alg.digest(message); });
}

// Chooses the check by the signature OID. An error means that the signature could not be judged,
// such as an unknown algorithm or a malformed key; false means that it was checked and does not
// hold.
CmsResult<bool> verify_signature_of(const SignerInfo& si, const Certificate& cert,
                                    const std::function<der::Bytes(DigestAlg)>& digest_of) {
  const std::string& oid = si.signature_oid;
  if (auto h = ecdsa_row_hash(oid)) {
    der::Bytes hash = digest_of(*h);
    Error e;
    // The curve is in the parameters of the key's AlgorithmIdentifier, the first element of the
    // SubjectPublicKeyInfo, so that structure is opened again here.
    auto spki = der::parse_single(cert.spki, &e);
    if (!spki) return CmsError::invalid_cms("parametri dell'algoritmo: " + e.what);
    Reader r(spki->content);
    auto alg = r.next(&e);
    if (!alg) return CmsError::invalid_cms("parametri dell'algoritmo: " + e.what);
    KAVRO_TRY(std::string curve, params_oid(alg->whole));
    // The names on the right are OpenSSL's own; a null group marks a curve that is not supported.
    const char* group = curve == oids::kP256 ? "prime256v1" : curve == oids::kP384 ? "secp384r1" : nullptr;
    if (!group) return CmsError::unsupported_algorithm("curva EC " + curve);
    ossl::PKey key = ec_public_key(group, cert.public_key);
    ERR_clear_error();
    if (!key) return CmsError::invalid_cms(std::string(curve == oids::kP256 ? "chiave P-256: " : "chiave P-384: ") + "signature error");
    // A badly encoded signature counts as one that does not verify, not as an error in the CMS.
    if (!ecdsa_sig_decodes(si.signature)) return false;
    return verify_prehash(key.get(), 0, nullptr, 0, hash, si.signature);
  }
  if (oid == oids::kRsaEncryption || rsa_row_hash(oid)) {
    std::optional<DigestAlg> h = rsa_row_hash(oid);
    // Plain rsaEncryption names no hash, so the SignerInfo's digest algorithm decides.
    if (!h) h = DigestAlg::from_oid(si.digest_oid);
    KAVRO_TRY(ossl::PKey key, rsa_public_key(cert.public_key));
    if (!h) return false;  // unreachable: the digest was mapped before
    return rsa_verify_pkcs1v15_hash(key.get(), *h, digest_of(*h), si.signature);
  }
  if (oid == oids::kRsaPss) {
    if (!si.signature_params) return CmsError::invalid_cms("parametri RSASSA-PSS assenti");
    Error e;
    auto params = parse_pss_params(*si.signature_params, &e);
    if (!params) return CmsError::invalid_cms(e.what);
    // For PSS the hash comes from the signature's own parameters, not from digest_oid.
    auto h = DigestAlg::from_oid(params->hash_oid);
    if (!h) return CmsError::unsupported_algorithm("hash PSS " + params->hash_oid);
    KAVRO_TRY(ossl::PKey key, rsa_public_key(cert.public_key));
    return rsa_verify_pss_hash(key.get(), *h, params->salt, digest_of(*h), si.signature);
  }
  return CmsError::unsupported_algorithm("firma " + oid);
}

namespace {

// Hashes the pieces as they arrive, so the signed bytes need not be in memory together.
// signed_bytes must hand over each piece before it returns, since the context is finished right
// after; each call here reads the source once from the start.
der::Bytes digest_pieces(DigestAlg alg, const SignedBytes& signed_bytes) {
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx.get(), alg.md(), nullptr);
  signed_bytes([&](der::View p) { EVP_DigestUpdate(ctx.get(), p.data(), p.size()); });
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return der::Bytes(reinterpret_cast<char*>(out), len);
}

}  // namespace

CmsResult<VerifiedSignature> verify_detached(der::View blob, std::span<const der::View> signed_bytes) {
  return verify_detached(blob, [&](const std::function<void(der::View)>& piece) {
    for (der::View p : signed_bytes) piece(p);
  });
}

// Fills in two separate answers. With signed attributes, signature_valid says that the signature
// covers the attributes, and digest_matches that their messageDigest fits the document; only both
// together tie the signature to these bytes.
CmsResult<VerifiedSignature> verify_detached(der::View blob, const SignedBytes& signed_bytes) {
  KAVRO_TRY(SignedData sd, parse_signed_data(blob));
  if (sd.has_econtent) return CmsError::invalid_cms("il CMS incapsula un contenuto: non è una firma detached");
  if (sd.signer_infos.empty()) return CmsError::invalid_cms("nessun SignerInfo");
  auto entries = embedded_certificates(sd);
  // Only the first SignerInfo is looked at; further ones do not affect the result.
  const SignerInfo& si = sd.signer_infos.front();
  auto signer = find_signer(entries, si);
  if (!signer) return CmsError::no_signer_certificate();
  auto alg = DigestAlg::from_oid(si.digest_oid);
  if (!alg) return CmsError::unsupported_algorithm("digest " + si.digest_oid);
  der::Bytes digest = digest_pieces(*alg, signed_bytes);
  VerifiedSignature out;
  der::Bytes message;
  bool digest_ok = false;
  if (si.signed_attrs) {
    auto md = attribute_value(*si.signed_attrs, oids::kMessageDigest);
    if (!md) return CmsError::invalid_cms("attributo messageDigest assente");
    if (md->tag != der::kOctetString) return CmsError::invalid_cms("messageDigest is not an OCTET STRING");
    if (auto t = attribute_value(*si.signed_attrs, oids::kSigningTime)) out.signing_time = decode_time(*t);
    digest_ok = md->content == digest;
    // The attributes are stored under a [0] tag, but the signature covers them encoded as a SET
    // OF. set_of rebuilds that encoding with tag 31 and sorted elements, so the stored order does
    // not matter.
    std::vector<der::Bytes> elements;
    for (const Tlv& a : *si.signed_attrs) elements.emplace_back(a.whole);
    KAVRO_TRY(der::Bytes encoded, set_of(std::move(elements)));
    message = std::move(encoded);
  }
  bool valid = false;
  if (si.signed_attrs) {
    KAVRO_TRY(bool v, verify_signature(si, entries[*signer].cert, message));
    valid = v;
  } else {
    // Without signed attributes the signature covers the bytes themselves:
    // they are read again for the signature's own hash, never held whole.
    KAVRO_TRY(bool v, verify_signature_of(si, entries[*signer].cert, [&](DigestAlg a) {
      // The digest from above is reused when the signature wants the same hash. With
      // digestAlgorithm SHA-256 and a SHA-384 signature the bytes are read a second time.
      return a == *alg ? digest : digest_pieces(a, signed_bytes);
    }));
    valid = v;
    // There is no messageDigest to compare here, so the signature's result answers both questions.
    digest_ok = v;
  }
  out.certificate_der = entries[*signer].der;
  // The other embedded certificates in their stored order, which need not be an issuer path.
  for (size_t i = 0; i < entries.size(); ++i)
    if (i != *signer) out.chain.push_back(entries[i].der);
  out.summary = summarize(entries[*signer].cert);
  out.digest_algorithm = alg->display_name();
  out.digest_matches = digest_ok;
  out.signature_valid = valid;
  return out;
}

CmsResult<VerifiedSignature> verify_detached(der::View blob, der::View signed_bytes) {
  return verify_detached(blob, std::span<const der::View>(&signed_bytes, 1));
}

namespace {

// Returns the full length of the element at pos, header included, or nothing if it does not fit in
// b. It calls itself for the children of indefinite elements, and the depth limit bounds the stack
// on deeply nested input.
std::optional<size_t> ber_len_at(der::View b, size_t pos, int depth) {
  if (depth > 64 || pos + 2 > b.size()) return std::nullopt;
  uint8_t tag = static_cast<uint8_t>(b[pos]);
  if ((tag & 0x1f) == 0x1f) return std::nullopt;
  uint8_t l = static_cast<uint8_t>(b[pos + 1]);
  size_t p = pos + 2;
  // An indefinite length is legal only on a constructed element, which ends at two zero bytes. For
  // 30 80 05 00 00 00 the child at 2 is 2 bytes long, the end marker is found at 4, and the result
  // is 4 + 2 - 0 = 6.
  if (l == 0x80) {
    if (!(tag & 0x20)) return std::nullopt;
    while (p + 2 <= b.size()) {
      if (b[p] == 0 && b[p + 1] == 0) return p + 2 - pos;
      auto child = ber_len_at(b, p, depth + 1);
      if (!child) return std::nullopt;
      p += *child;
    }
    return std::nullopt;
  }
  size_t len = l;
  if (l > 0x80) {
    size_t n = l & 0x7f;
    // The low bits count the length bytes that follow. For 30 82 01 0A, n is 2, len becomes 266,
    // and the element takes 2 + 2 + 266 = 270 bytes.
    if (n > 4 || p + n > b.size()) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<uint8_t>(b[p + i]);
    p += n;
  }
  if (p + len > b.size()) return std::nullopt;
  return p + len - pos;
}

}  // namespace

// Bytes after the first element are not looked at, so this finds where a CMS ends inside a padded
// buffer.
std::optional<size_t> ber_total_len(der::View bytes) { return ber_len_at(bytes, 0, 0); }

std::optional<der::Bytes> ber_content_info_to_der(der::View ber) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ber.data());
  CMS_ContentInfo* ci = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(ber.size()));
  if (!ci) {
    ERR_clear_error();
    return std::nullopt;
  }
  unsigned char* out = nullptr;
  // With out null, OpenSSL allocates the output, which is copied and then released with
  // OPENSSL_free. ci is freed before the length test so that both paths release it.
  int len = i2d_CMS_ContentInfo(ci, &out);
  CMS_ContentInfo_free(ci);
  if (len <= 0) {
    ERR_clear_error();
    return std::nullopt;
  }
  der::Bytes der(reinterpret_cast<char*>(out), static_cast<size_t>(len));
  OPENSSL_free(out);
  return der;
}

// Uses the same lookup as verify_detached but checks neither digest nor signature, so the result
// only says whom the SignerInfo names.
CmsResult<der::Bytes> signer_certificate(der::View blob) {
  KAVRO_TRY(SignedData sd, parse_signed_data(blob));
  auto entries = embedded_certificates(sd);
  if (sd.signer_infos.empty()) return CmsError::invalid_cms("nessun SignerInfo");
  auto signer = find_signer(entries, sd.signer_infos.front());
  if (!signer) return CmsError::no_signer_certificate();
  return entries[*signer].der;
}

}  // namespace kavro_desktop_lib::cms

// The signing half of the SignedData module: digests, signed attributes,
// RSA (PKCS#1 v1.5, PSS) and deterministic ECDSA, and the ContentInfo.
#include <cstring>
#include <ctime>

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include "src/cms/oids.h"
#include "src/cms/signed_data.h"

namespace kavro_desktop_lib::cms {

const char* DigestAlg::display_name() const {
  switch (v_) {
    case Sha1: return "SHA-1";
    case Sha256: return "SHA-256";
    case Sha384: return "SHA-384";
    case Sha512: return "SHA-512";
  }
  return "";
}

// Must agree with md(): this length is also the PSS salt length, the size of the HMAC state in
// rfc6979_nonce and the dummy digest of the size estimate.
size_t DigestAlg::output_len() const {
  switch (v_) {
    case Sha1: return 20;
    case Sha256: return 32;
    case Sha384: return 48;
    case Sha512: return 64;
  }
  return 0;
}

const char* DigestAlg::oid() const {
  switch (v_) {
    case Sha1: return oids::kSha1;
    case Sha256: return oids::kSha256;
    case Sha384: return oids::kSha384;
    case Sha512: return oids::kSha512;
  }
  return "";
}

const EVP_MD* DigestAlg::md() const {
  switch (v_) {
    case Sha1: return EVP_sha1();
    case Sha256: return EVP_sha256();
    case Sha384: return EVP_sha384();
    case Sha512: return EVP_sha512();
  }
  return nullptr;
}

// Compares the dotted text exactly, so an identifier outside these four gives nullopt and the
// caller decides what that means.
std::optional<DigestAlg> DigestAlg::from_oid(std::string_view o) {
  if (o == oids::kSha1) return DigestAlg(Sha1);
  if (o == oids::kSha256) return DigestAlg(Sha256);
  if (o == oids::kSha384) return DigestAlg(Sha384);
  if (o == oids::kSha512) return DigestAlg(Sha512);
  return std::nullopt;
}

// Hashes the pieces as if they were joined, without copying them together: "ab" and "c" give the
// digest of "abc", and no pieces at all give that of the empty message.
der::Bytes DigestAlg::digest(std::span<const der::View> pieces) const {
  ossl::MdCtx ctx(EVP_MD_CTX_new());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestInit_ex(ctx.get(), md(), nullptr);
  for (der::View p : pieces) EVP_DigestUpdate(ctx.get(), p.data(), p.size());
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return der::Bytes(reinterpret_cast<char*>(out), len);
}

der::Bytes DigestAlg::digest(der::View data) const { return digest(std::span<const der::View>(&data, 1)); }

// Takes a whole AlgorithmIdentifier and returns its parameters as dotted text, which works only
// where they are themselves an OID, as with an EC key's curve. Absent parameters and those of
// another type, such as NULL, are errors.
CmsResult<std::string> params_oid(der::View algorithm_identifier) {
  der::Error e;
  auto alg = der::parse_single(algorithm_identifier, &e);
  if (!alg) return CmsError::invalid_cms("parametri dell'algoritmo: " + e.what);
  der::Reader r(alg->content);
  if (!r.expect(der::kOid, "algorithm", &e)) return CmsError::invalid_cms("parametri dell'algoritmo: " + e.what);
  if (r.empty()) return CmsError::invalid_cms("parametri dell'algoritmo assenti");
  auto p = r.expect(der::kOid, "parameters", &e);
  if (!p) return CmsError::invalid_cms("parametri dell'algoritmo: " + e.what);
  auto text = der::oid_text(p->content);
  if (!text) return CmsError::invalid_cms("parametri dell'algoritmo: malformed OBJECT IDENTIFIER");
  return *text;
}

// The value must already be a complete DER element; it becomes the single member of the
// attribute's SET.
der::Bytes attribute(std::string_view type_oid, der::View value) {
  return der::sequence({der::oid(type_oid), der::tlv(der::kSet, value)});
}

// Each new element moves down from the end until its lower neighbour is not greater, so the input
// order does not matter. Two equal elements make the whole call fail, and an empty list gives an
// empty SET.
CmsResult<der::Bytes> set_of(std::vector<der::Bytes> elements) {
  // Insertion as DER orders a SET OF; an equal neighbour cannot be encoded.
  std::vector<der::Bytes> sorted;
  for (auto& el : elements) {
    sorted.push_back(std::move(el));
    for (size_t i = sorted.size() - 1; i > 0; --i) {
      if (sorted[i - 1] == sorted[i]) return CmsError::invalid_cms("SET OF holds two equal elements");
      if (!der::der_less(sorted[i], sorted[i - 1])) break;
      std::swap(sorted[i - 1], sorted[i]);
    }
  }
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i - 1] == sorted[i]) return CmsError::invalid_cms("SET OF holds two equal elements");
  der::Bytes body;
  for (auto& s : sorted) body += s;
  return der::tlv(der::kSet, body);
}

namespace {

// Picks the ASN.1 time form by year, in UTC with whole seconds; a fraction is dropped.
CmsResult<der::Bytes> time_value(SystemTime t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Tests the time itself rather than secs, because the cast rounds toward zero: half a second
  // before 1970 would give 0 and pass.
  if (t < SystemTime{}) return CmsError::signing_failed("data di firma precedente al 1970");
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&tt, &tm) || tm.tm_year + 1900 > 9999) return CmsError::invalid_cms("date out of range for ASN.1 time");
  char buf[64];
  int year = tm.tm_year + 1900;
  // UTCTime has two year digits, and certificate and CMS readers take 50 to 99 as 19xx. So 2049 is
  // written as "49", while 2050 needs the four digits of GeneralizedTime.
  if (year < 2050) {
    snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return der::tlv(der::kUtcTime, buf);
  }
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return der::tlv(der::kGeneralizedTime, buf);
}

// Signing and the size estimate both choose their digest here, so their lengths agree. RSA keys of
// every size get SHA-256.
DigestAlg digest_for(const SigningIdentity& id) {
  return id.key.kind() == PrivateKey::Kind::P384 ? DigestAlg(DigestAlg::Sha384) : DigestAlg(DigestAlg::Sha256);
}

der::Bytes digest_algorithm_id(DigestAlg alg) { return der::sequence({der::oid(alg.oid())}); }
// The form with an explicit NULL goes into the PSS parameters; the digest fields of SignedData use
// the one without parameters.
der::Bytes digest_algorithm_id_null(DigestAlg alg) { return der::sequence({der::oid(alg.oid()), der::null()}); }

// Must describe just what rsa_sign or ecdsa_sign_deterministic does, or the signature will not
// verify. The ECDSA choice covers the two digests digest_for can return.
der::Bytes signature_algorithm(const SigningIdentity& id, DigestAlg alg) {
  if (id.key.kind() != PrivateKey::Kind::Rsa)
    return der::sequence({der::oid(alg == DigestAlg::Sha384 ? oids::kEcdsaSha384 : oids::kEcdsaSha256)});
  if (!id.rsa_pss) return der::sequence({der::oid(oids::kRsaEncryption), der::null()});
  der::Bytes hash = digest_algorithm_id_null(alg);
  der::Bytes mgf = der::sequence({der::oid(oids::kMgf1), hash});
  // The explicit tags [0], [1] and [2] hold hash, mask function and salt length. The salt is as
  // long as the digest, 32 for SHA-256, and rsa_sign sets the same value.
  der::Bytes params = der::sequence({der::tlv(der::context(0, true), hash), der::tlv(der::context(1, true), mgf),
                                     der::tlv(der::context(2, true), der::integer(static_cast<int64_t>(alg.output_len())))});
  return der::sequence({der::oid(oids::kRsaPss), params});
}

// Big-endian and padded with zeros on the left to exactly len bytes: 5 in four bytes is 00 00 00
// 05. The number must fit in len.
der::Bytes bn_bytes(const BIGNUM* bn, size_t len) {
  der::Bytes out(len, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(len));
  return out;
}

// bits2int of RFC 6979: the leftmost qlen bits of the octets as an integer.
ossl::Bn bits2int(der::View b, int qlen) {
  ossl::Bn v(BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()), nullptr));
  int blen = static_cast<int>(b.size()) * 8;
  // A 48-byte digest against a 256-bit order is shifted right by 384 - 256 = 128 bits; input no
  // longer than the order keeps its full value.
  if (blen > qlen) BN_rshift(v.get(), v.get(), blen - qlen);
  return v;
}

der::Bytes hmac(DigestAlg alg, der::View key, der::View data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(alg.md(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &len);
  return der::Bytes(reinterpret_cast<char*>(out), len);
}

// Takes a finished digest, since EVP_PKEY_sign does not hash its input. Naming the digest lets
// OpenSSL build the v1.5 DigestInfo or the PSS encoding around it.
CmsResult<der::Bytes> rsa_sign(const SigningIdentity& id, DigestAlg alg, der::View hash) {
  ossl::PKeyCtx ctx(EVP_PKEY_CTX_new(id.key.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), id.rsa_pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), alg.md()) <= 0)
    return CmsError::signing_failed(ossl::last_error("RSA setup failed"));
  if (id.rsa_pss && (EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), static_cast<int>(alg.output_len())) <= 0 ||
                     EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), alg.md()) <= 0))
    return CmsError::signing_failed(ossl::last_error("RSA-PSS setup failed"));
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(hash.data());
  // The call without a buffer only asks for the largest signature size; the second one signs and
  // sets the length really used.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &len, in, hash.size()) <= 0)
    return CmsError::signing_failed(ossl::last_error("RSA signing failed"));
  der::Bytes sig(len, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, in, hash.size()) <= 0)
    return CmsError::signing_failed(ossl::last_error("RSA signing failed"));
  sig.resize(len);
  return sig;
}

size_t rsa_modulus_bytes(EVP_PKEY* key) { return (static_cast<size_t>(EVP_PKEY_get_bits(key)) + 7) / 8; }

}  // namespace

// Derives the ECDSA nonce from the private key x and the digest h1 alone, so the same key and
// message give the same signature and no random source is needed. Returns a number from 1 to q -
// 1, padded to the byte width of q.
der::Bytes rfc6979_nonce(const BIGNUM* x, const BIGNUM* q, DigestAlg alg, der::View h1) {
  int qlen = BN_num_bits(q);
  size_t rlen = (static_cast<size_t>(qlen) + 7) / 8;
  size_t hlen = alg.output_len();
  ossl::BnCtx bctx(BN_CTX_new());
  der::Bytes xo = bn_bytes(x, rlen);
  ossl::Bn z = bits2int(h1, qlen);
  // One subtraction is enough: z has at most qlen bits and q has its top bit set, so z is below
  // 2q.
  if (BN_cmp(z.get(), q) >= 0) BN_sub(z.get(), z.get(), q);
  der::Bytes ho = bn_bytes(z.get(), rlen);
  der::Bytes v(hlen, '\x01'), k(hlen, '\0');
  // The steps run in this order because each HMAC uses the newest k and v. The bytes 00 and 01
  // separate the two rounds that mix in the key and the digest.
  k = hmac(alg, k, v + '\0' + xo + ho);
  v = hmac(alg, k, v);
  k = hmac(alg, k, v + '\x01' + xo + ho);
  v = hmac(alg, k, v);
  for (;;) {
    der::Bytes t;
    // Joins HMAC blocks until there are at least qlen bits; P-256 with SHA-256 needs one block of
    // 32 bytes.
    while (t.size() * 8 < static_cast<size_t>(qlen)) {
      v = hmac(alg, k, v);
      t += v;
    }
    ossl::Bn cand = bits2int(t, qlen);
    if (!BN_is_zero(cand.get()) && BN_cmp(cand.get(), q) < 0) {
      OPENSSL_cleanse(xo.data(), xo.size());
      return bn_bytes(cand.get(), rlen);
    }
    // A candidate of zero, or not below q, is dropped. Changing k and v first makes the next pass
    // yield another one; reducing it modulo q instead would bias the nonce.
    k = hmac(alg, k, v + '\0');
    v = hmac(alg, k, v);
  }
}

// Computes r as the x coordinate of k·G modulo q, and s as (e + x·r) / k modulo q. The key must be
// an EC key on a named curve with its private part present.
CmsResult<der::Bytes> ecdsa_sign_deterministic(EVP_PKEY* key, DigestAlg alg, der::View hash) {
  auto fail = [](const char* what) { return CmsError::signing_failed(ossl::last_error(what)); };
  char group_name[64] = {0};
  size_t glen = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group_name, sizeof group_name, &glen))
    return fail("EC group missing");
  ossl::EcGroup group(EC_GROUP_new_by_curve_name(OBJ_txt2nid(group_name)));
  BIGNUM* xraw = nullptr;
  if (!group || !EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &xraw)) return fail("EC key unreadable");
  // OpenSSL allocates this number for the caller; the handle wipes it as well as freeing it on
  // every return path.
  ossl::Bn x(xraw);
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  const BIGNUM* q = EC_GROUP_get0_order(group.get());
  int qlen = BN_num_bits(q);
  ossl::BnCtx ctx(BN_CTX_new());
  ossl::Bn e = bits2int(hash, qlen);
  // Gets the digest as it came, not e, because the derivation does its own shortening and
  // reduction.
  der::Bytes kb = rfc6979_nonce(x.get(), q, alg, hash);
  ossl::Bn k(BN_bin2bn(reinterpret_cast<const unsigned char*>(kb.data()), static_cast<int>(kb.size()), nullptr));
  // Whoever knows the nonce of one signature can work out the private key from r, s and the
  // digest.
  OPENSSL_cleanse(kb.data(), kb.size());
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  ossl::EcPoint point(EC_POINT_new(group.get()));
  ossl::Bn px(BN_new()), r(BN_new()), s(BN_new()), kinv(BN_new()), tmp(BN_new());
  if (!EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, ctx.get()) ||
      !EC_POINT_get_affine_coordinates(group.get(), point.get(), px.get(), nullptr, ctx.get()) ||
      !BN_nnmod(r.get(), px.get(), q, ctx.get()) || !BN_mod_inverse(kinv.get(), k.get(), q, ctx.get()) ||
      !BN_mod_mul(tmp.get(), x.get(), r.get(), q, ctx.get()) || !BN_mod_add(tmp.get(), tmp.get(), e.get(), q, ctx.get()) ||
      !BN_mod_mul(s.get(), tmp.get(), kinv.get(), q, ctx.get()))
    return fail("ECDSA arithmetic failed");
  // r or s of zero has probability about 2^-256: refuse rather than loop.
  if (BN_is_zero(r.get()) || BN_is_zero(s.get())) return CmsError::signing_failed("ECDSA produced a zero component");
  size_t n = (static_cast<size_t>(qlen) + 7) / 8;
  // DER integers are signed, so the fixed-width bytes go through the unsigned form: a value whose
  // top bit is set needs a leading zero byte to stay positive.
  return der::sequence({der::integer_from_unsigned(bn_bytes(r.get(), n)), der::integer_from_unsigned(bn_bytes(s.get(), n))});
}

// The listed order is not the final one: set_of sorts by encoding. With SHA-256 the lengths 24, 47
// and 28 put the signing time before the message digest.
CmsResult<der::Bytes> signed_attributes(der::View digest, SystemTime signing_time) {
  KAVRO_TRY(der::Bytes when, time_value(signing_time));
  return set_of({attribute(oids::kContentType, der::oid(oids::kData)),
                 attribute(oids::kMessageDigest, der::octet_string(digest)),
                 attribute(oids::kSigningTime, when)});
}

// Expects signed_attrs as the SET that was hashed and the signature over it; neither is checked
// against the other here.
CmsResult<der::Bytes> assemble_content_info(const SigningIdentity& id, DigestAlg alg, der::View signed_attrs,
                                            der::View signature) {
  der::Bytes sig_alg = signature_algorithm(id, alg);
  der::Bytes sid = der::sequence({id.certificate.issuer, der::tlv(der::kInteger, id.certificate.serial)});
  // The signer's own certificate goes in first, so a chain that repeats it, or holds one
  // certificate twice, fails in set_of.
  std::vector<der::Bytes> certs{der::Bytes(id.certificate.der)};
  for (const auto& c : id.chain) {
    auto parsed = parse_certificate(c);
    if (!parsed.ok()) return parsed.error();
    certs.push_back(der::Bytes(parsed.value().der));
  }
  KAVRO_TRY(der::Bytes cert_set, set_of(std::move(certs)));
  // Only the tag byte changes, from 31 to A0; length and sorted contents stay as they are.
  cert_set[0] = static_cast<char>(der::context(0, true));  // [0] IMPLICIT SET OF
  // signedAttrs travel as [0] IMPLICIT; their SET tag is what was signed.
  der::Bytes attrs(signed_attrs);
  if (attrs.empty()) return CmsError::invalid_cms("empty signed attributes");
  attrs[0] = static_cast<char>(der::context(0, true));
  der::Bytes digest_id = digest_algorithm_id(alg);
  der::Bytes signer_info =
      der::sequence({der::integer(1), sid, digest_id, attrs, sig_alg, der::octet_string(signature)});
  // The inner content info holds just the type and no content, which makes the signature detached:
  // a verifier must be given the signed bytes separately.
  der::Bytes signed_data = der::sequence({der::integer(1), der::tlv(der::kSet, digest_id),
                                          der::sequence({der::oid(oids::kData)}), cert_set,
                                          der::tlv(der::kSet, signer_info)});
  return der::sequence({der::oid(oids::kSignedData), der::tlv(der::context(0, true), signed_data)});
}

// Two digests are taken: that of the content goes into the messageDigest attribute, and that of
// the encoded attributes is what the key signs. The content is thus bound only through its
// attribute.
CmsResult<der::Bytes> sign_detached(const SigningIdentity& id, std::span<const der::View> content,
                                    SystemTime signing_time) {
  DigestAlg alg = digest_for(id);
  der::Bytes digest = alg.digest(content);
  KAVRO_TRY(der::Bytes attrs, signed_attributes(digest, signing_time));
  // Hashed while the attributes still carry their SET tag, as CMS requires; assemble_content_info
  // changes the tag afterwards.
  der::Bytes hash = alg.digest(attrs);
  der::Bytes signature;
  if (id.key.kind() == PrivateKey::Kind::Rsa) {
    KAVRO_TRY(der::Bytes s, rsa_sign(id, alg, hash));
    signature = std::move(s);
  } else {
    KAVRO_TRY(der::Bytes s, ecdsa_sign_deterministic(id.key.get(), alg, hash));
    signature = std::move(s);
  }
  return assemble_content_info(id, alg, attrs, signature);
}

CmsResult<der::Bytes> sign_detached(const SigningIdentity& id, der::View content, SystemTime signing_time) {
  return sign_detached(id, std::span<const der::View>(&content, 1), signing_time);
}

// Builds a full structure with dummy values of the greatest length and measures it, without using
// the private key to sign. A real signature for this identity can be shorter, but not longer.
CmsResult<size_t> signed_size_estimate(const SigningIdentity& id) {
  DigestAlg alg = digest_for(id);
  der::Bytes digest(alg.output_len(), '\0');
  // 2099-12-31 23:59:59 UTC: a GeneralizedTime, the longest time form.
  SystemTime worst = SystemTime{} + std::chrono::seconds(4102444799LL);
  KAVRO_TRY(der::Bytes attrs, signed_attributes(digest, worst));
  // ECDSA signatures vary in length, so the largest is taken. For P-256 each integer is at most 33
  // bytes plus 2 of header, and 2 · 35 + 2 = 72; for P-384 it is 2 · 51 + 2 = 104. An RSA
  // signature is as long as its modulus, 256 bytes for 2048 bits.
  size_t sig_len = id.key.kind() == PrivateKey::Kind::P256 ? 72
                   : id.key.kind() == PrivateKey::Kind::P384 ? 104
                                                             : rsa_modulus_bytes(id.key.get());
  der::Bytes signature(sig_len, '\xff');
  KAVRO_TRY(der::Bytes ci, assemble_content_info(id, alg, attrs, signature));
  return ci.size();
}

}  // namespace kavro_desktop_lib::cms

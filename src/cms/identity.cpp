/*
 * Opens a PKCS#12 file with its password and produces a signing identity. Bags are decrypted into
 * P12Contents, keys are paired with certificates by local key id, and each pair gets a chain built
 * from issuer names. One entry is then chosen, its key decoded and compared with the certificate's
 * public key. The entries point into the contents, which must stay alive and unchanged until the
 * identity is built.
 */
#include "src/cms/identity.h"

#include <algorithm>

#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include "src/cms/oids.h"
#include "src/cms/signed_data.h"

namespace kavro_desktop_lib::cms {

namespace {

struct P12Deleter {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
// pop_free releases the elements as well as the stack, so a bag pointer is dead once its stack
// goes.
struct BagsDeleter {
  void operator()(STACK_OF(PKCS12_SAFEBAG)* s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
struct SafesDeleter {
  void operator()(STACK_OF(PKCS7)* s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};

struct KeyBag {
  der::Bytes pkcs8;  // private key material: wiped when dropped
  std::optional<der::Bytes> local_key_id;
  std::optional<std::string> friendly_name;

  // Declaring the moves rules out copies, so a growing vector moves key bags instead of
  // duplicating key bytes. They must be spelled out because the destructor suppresses the implicit
  // ones.
  KeyBag() = default;
  KeyBag(KeyBag&&) = default;
  KeyBag& operator=(KeyBag&&) = default;
  ~KeyBag() { OPENSSL_cleanse(pkcs8.data(), pkcs8.size()); }
};
struct CertBag {
  der::Bytes der;
  std::optional<der::Bytes> local_key_id;
};
struct P12Contents {
  std::vector<KeyBag> keys;
  std::vector<CertBag> certs;
};

// Returns a copy that does not depend on the bag. An attribute of another type counts as absent.
std::optional<der::Bytes> local_key_id(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* t = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (!t || t->type != V_ASN1_OCTET_STRING) return std::nullopt;
  const ASN1_OCTET_STRING* s = t->value.octet_string;
  return der::Bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// Appends to `out` in file order. A false result may leave `out` partly filled, and the caller
// then discards it whole. The top level has depth 0, so four nested levels are accepted and a
// fifth is refused, which bounds the recursion.
bool read_bags(const STACK_OF(PKCS12_SAFEBAG)* bags, const char* pass, int passlen, P12Contents& out, int depth) {
  if (depth > 4) return false;
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
      case NID_pkcs8ShroudedKeyBag: {
        PKCS8_PRIV_KEY_INFO* p8 = nullptr;
        // A plain key bag lends its key, which is freed with the bag; decrypting a shrouded one
        // creates a new object that must be freed here.
        bool owned = false;
        if (PKCS12_SAFEBAG_get_nid(bag) == NID_keyBag) {
          p8 = const_cast<PKCS8_PRIV_KEY_INFO*>(PKCS12_SAFEBAG_get0_p8inf(bag));
        } else {
          p8 = PKCS12_decrypt_skey(bag, pass, passlen);
          owned = true;
        }
        if (!p8) return false;
        unsigned char* buf = nullptr;
        // Both kinds of bag end up as the same unencrypted PKCS#8 DER, which decode_private_key
        // reads later. With a null buf, OpenSSL allocates the output.
        int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &buf);
        if (owned) PKCS8_PRIV_KEY_INFO_free(p8);
        if (len <= 0) return false;
        KeyBag k;
        k.pkcs8.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
        // Wipes the temporary encoding before releasing it; the copy in k is wiped by its
        // destructor.
        OPENSSL_clear_free(buf, static_cast<size_t>(len));
        k.local_key_id = local_key_id(bag);
        if (char* name = PKCS12_get_friendlyname(bag)) {
          k.friendly_name = name;
          OPENSSL_free(name);
        }
        out.keys.push_back(std::move(k));
        break;
      }
      case NID_certBag: {
        // Certificates that are not X.509 are skipped without failing the file.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        X509* x = PKCS12_SAFEBAG_get1_cert(bag);
        if (!x) return false;
        unsigned char* buf = nullptr;
        int len = i2d_X509(x, &buf);
        X509_free(x);
        if (len <= 0) return false;
        CertBag c;
        c.der.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
        OPENSSL_free(buf);
        c.local_key_id = local_key_id(bag);
        out.certs.push_back(std::move(c));
        break;
      }
      case NID_safeContentsBag:
        if (!read_bags(PKCS12_SAFEBAG_get0_safes(bag), pass, passlen, out, depth + 1)) return false;
        break;
      // Other bag types, such as CRLs and secrets, do not matter for signing and are ignored.
      default:
        break;
    }
  }
  return true;
}

// The PKCS#12 reader: MAC check (HMAC-SHA-1/SHA-256), decryption, bags.
std::optional<P12Contents> read_pkcs12(std::string_view file, const std::string& password) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data());
  std::unique_ptr<PKCS12, P12Deleter> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(file.size())));
  // d2i moves p past what it parsed, so any trailing bytes make the file unreadable.
  if (!p12 || p != reinterpret_cast<const unsigned char*>(file.data()) + file.size()) return std::nullopt;
  // An empty password may have been encoded as no password at all.
  const char* pass = password.c_str();
  int passlen = static_cast<int>(password.size());
  if (PKCS12_mac_present(p12.get())) {
    const X509_ALGOR* alg = nullptr;
    PKCS12_get0_mac(nullptr, &alg, nullptr, nullptr, p12.get());
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    int nid = OBJ_obj2nid(obj);
    if (nid != NID_sha1 && nid != NID_sha256) return std::nullopt;
    if (!PKCS12_verify_mac(p12.get(), pass, passlen)) {
      // PKCS#12 key derivation treats an empty string, which still has a terminator, differently
      // from no password. If only the null form matches the MAC, it must also be used to decrypt
      // the bags below; passlen is already 0.
      if (!password.empty() || !PKCS12_verify_mac(p12.get(), nullptr, 0)) return std::nullopt;
      pass = nullptr;
    }
  }
  std::unique_ptr<STACK_OF(PKCS7), SafesDeleter> safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) return std::nullopt;
  P12Contents out;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter> bags;
    switch (OBJ_obj2nid(p7->type)) {
      case NID_pkcs7_data: bags.reset(PKCS12_unpack_p7data(p7)); break;
      case NID_pkcs7_encrypted: bags.reset(PKCS12_unpack_p7encdata(p7, pass, passlen)); break;
      // This continues the outer loop, so a safe of another content type is passed over.
      default: continue;
    }
    if (!bags || !read_bags(bags.get(), pass, passlen, out, 0)) return std::nullopt;
  }
  return out;
}

// Old files (RC2, 3DES) need the legacy provider; load it only when a first
// attempt with the default provider failed.
void load_legacy_provider() {
  // Loaded once for the life of the process and held here, so that what the
  // providers hold stays reachable (and is not reported as a leak at exit).
  [[maybe_unused]] static OSSL_PROVIDER* const providers[] = {OSSL_PROVIDER_load(nullptr, "legacy"),
                                                              OSSL_PROVIDER_load(nullptr, "default")};
}

// `key` and `chain` borrow from P12Contents; chain.front() is the certificate belonging to the
// key.
struct KeyEntry {
  std::string name;
  const KeyBag* key;
  std::vector<const CertBag*> chain;
};

// Keys without a local key id, or with no certificate sharing it, give no entry. A file with only
// such keys therefore ends as no_private_key.
std::vector<KeyEntry> key_entries(const P12Contents& c) {
  std::vector<KeyEntry> entries;
  for (const KeyBag& k : c.keys) {
    if (!k.local_key_id) continue;
    const CertBag* leaf = nullptr;
    for (const CertBag& cert : c.certs)
      if (cert.local_key_id == k.local_key_id) {
        leaf = &cert;
        break;
      }
    if (!leaf) continue;
    KeyEntry e{{}, &k, {leaf}};
    // Issuers by name, ending at a self-issued certificate, a missing issuer
    // or a loop.
    for (;;) {
      // A certificate that cannot be parsed also ends the chain. Only names are compared here, no
      // signatures.
      auto cur = parse_certificate(e.chain.back()->der);
      if (!cur.ok() || names_equal(cur.value().subject, cur.value().issuer)) break;
      const CertBag* next = nullptr;
      for (const CertBag& cand : c.certs) {
        auto pc = parse_certificate(cand.der);
        if (pc.ok() && names_equal(pc.value().subject, cur.value().issuer)) {
          next = &cand;
          break;
        }
      }
      // The search catches loops: if A names B as issuer and B names A, the chain stops at A, B.
      if (!next || std::find(e.chain.begin(), e.chain.end(), next) != e.chain.end()) break;
      e.chain.push_back(next);
    }
    // The name serves to choose among several entries, with the certificate subject standing in
    // for a missing friendly name.
    if (k.friendly_name) {
      e.name = *k.friendly_name;
    } else if (auto pc = parse_certificate(leaf->der); pc.ok()) {
      e.name = display_name(pc.value().subject);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// Walks the PKCS#8 wrapper by hand to learn the algorithm before OpenSSL sees the key, so that
// unsupported keys and malformed structures get different errors. `bad8` reads `e` when called, so
// it reports the latest fault.
CmsResult<PrivateKey> decode_private_key(const der::Bytes& pkcs8) {
  der::Error e;
  auto bad8 = [&]() { return CmsError::invalid_cms("PKCS#8: " + e.what); };
  auto info = der::parse_single(pkcs8, &e);
  if (!info) return bad8();
  if (info->tag != der::kSequence) {
    e.what = "not a SEQUENCE";
    return bad8();
  }
  der::Reader r(info->content);
  if (!r.expect(der::kInteger, "version", &e)) return bad8();
  auto alg = r.expect(der::kSequence, "privateKeyAlgorithm", &e);
  if (!alg) return bad8();
  auto octets = r.expect(der::kOctetString, "privateKey", &e);
  if (!octets) return bad8();
  der::Reader a(alg->content);
  auto id = a.expect(der::kOid, "algorithm", &e);
  if (!id) return bad8();
  std::string oid = der::oid_text(id->content).value_or("?");
  if (oid == oids::kRsaEncryption || oid == oids::kRsaPss) {
    // For RSA the inner octets are a complete RSAPrivateKey, so the wrapper is not needed. Both
    // algorithm ids give the same kind of key.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(octets->content.data());
    ossl::PKey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(octets->content.size())));
    if (!key) return CmsError::invalid_cms("chiave RSA: " + ossl::last_error("invalid RSAPrivateKey"));
    return PrivateKey(PrivateKey::Kind::Rsa, std::move(key));
  }
  if (oid == oids::kEcPublicKey) {
    std::optional<std::string> curve;
    if (!a.empty()) {
      der::Error pe;
      auto params = a.next(&pe);
      if (!params) return CmsError::invalid_cms("curva EC: " + pe.what);
      if (params->tag != der::kOid) return CmsError::invalid_cms("curva EC: parameters are not a named curve");
      curve = der::oid_text(params->content);
    }
    // Reached when the parameters are absent or their OID is malformed.
    if (!curve) return CmsError::invalid_cms("curva EC: parametri assenti");
    bool p384 = *curve == oids::kP384;
    if (!p384 && *curve != oids::kP256) return CmsError::unsupported_key("curva EC " + *curve);
    const char* label = p384 ? "chiave P-384: " : "chiave P-256: ";
    // For EC the whole PKCS#8 goes in, because the curve is named in the outer algorithm and the
    // inner key may omit it.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pkcs8.data());
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8.size()));
    ossl::PKey key(p8 ? EVP_PKCS82PKEY(p8) : nullptr);
    PKCS8_PRIV_KEY_INFO_free(p8);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC)
      return CmsError::invalid_cms(label + ossl::last_error("invalid ECPrivateKey"));
    // Confirms that the loaded key uses the curve announced; prime256v1 is OpenSSL's name for
    // P-256. The zeroed buffer makes a lookup that writes nothing count as a mismatch.
    char group[64] = {0};
    size_t glen = 0;
    EVP_PKEY_get_utf8_string_param(key.get(), "group", group, sizeof group, &glen);
    if (std::string(group) != (p384 ? "secp384r1" : "prime256v1"))
      return CmsError::invalid_cms(std::string(label) + "curve mismatch");
    return PrivateKey(p384 ? PrivateKey::Kind::P384 : PrivateKey::Kind::P256, std::move(key));
  }
  return CmsError::unsupported_key(oid);
}

// Does the certificate carry the public half of `key`? A key that does not
// would sign, but no reader could verify the signature.
bool key_matches_certificate(const PrivateKey& key, const Certificate& cert) {
  ossl::PKey pub;
  if (key.kind() == PrivateKey::Kind::Rsa) {
    // An RSASSA-PSS certificate holds the same RSAPublicKey bits.
    auto rsa = rsa_public_key(cert.public_key);
    if (rsa.ok()) pub = std::move(rsa).value();
  } else {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(cert.spki.data());
    pub.reset(d2i_PUBKEY(nullptr, &p, static_cast<long>(cert.spki.size())));
  }
  // EVP_PKEY_eq can also return negative values for differing types or unsupported comparisons, so
  // only 1 is a match. An unreadable public key is a mismatch too.
  bool same = pub && EVP_PKEY_eq(pub.get(), key.get()) == 1;
  // Drops errors left by a failed parse or comparison so they do not surface in a later, unrelated
  // message.
  ERR_clear_error();
  return same;
}

}  // namespace

CmsResult<SigningIdentity> SigningIdentity::from_pkcs12(std::string_view file, const std::string& password) {
  auto contents = read_pkcs12(file, password);
  if (!contents) {
    // A failed reading does not say whether the password or a missing cipher was the cause, so
    // every failure gets a second try. A wrong password fails again. The providers stay loaded for
    // later calls.
    load_legacy_provider();
    contents = read_pkcs12(file, password);
  }
  ERR_clear_error();
  if (!contents) return CmsError::wrong_password();
  auto entries = key_entries(*contents);
  if (entries.empty()) return CmsError::no_private_key();
  // Picks the smallest name by byte order, so the choice does not depend on file order unless
  // names are equal; then the first wins.
  auto first = std::min_element(entries.begin(), entries.end(),
                                [](const KeyEntry& a, const KeyEntry& b) { return a.name < b.name; });
  KAVRO_TRY(Certificate cert, parse_certificate(first->chain.front()->der));
  std::vector<der::Bytes> chain;
  // Starts at 1 because the signer's own certificate is stored separately.
  for (size_t i = 1; i < first->chain.size(); ++i) chain.push_back(first->chain[i]->der);
  KAVRO_TRY(PrivateKey key, decode_private_key(first->key->pkcs8));
  // The certificate's key algorithm decides on PSS, since the decoded key kind no longer tells the
  // two RSA ids apart.
  bool pss = cert.spki_algorithm == oids::kRsaPss;
  if (pss && key.kind() != PrivateKey::Kind::Rsa)
    return CmsError::unsupported_key("certificato RSASSA-PSS con chiave non RSA");
  // A shared local key id is only a label in the file; this compares the actual keys before the
  // pair is accepted.
  if (!key_matches_certificate(key, cert)) return CmsError::no_private_key();
  return SigningIdentity{std::move(cert), std::move(chain), std::move(key), pss};
}

// Leaves the private key out, so the text carries no key material. chain_len does not count the
// signer's certificate.
std::string SigningIdentity::debug() const {
  return "SigningIdentity { subject: \"" + display_name(certificate.subject) + "\", chain_len: " +
         std::to_string(chain.size()) + ", rsa_pss: " + (rsa_pss ? "true" : "false") + ", .. }";
}

}  // namespace kavro_desktop_lib::cms

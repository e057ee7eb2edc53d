/*
 * Builds the keys, certificates and PKCS#12 files the signature tests sign with, and answers which
 * outside validators can be used. make_identity is the centre: it generates a key, has make_cert
 * issue a certificate for it, writes both into the folder from dir() and lets the openssl program
 * pack them. The named identities are function statics, so each is made at its first use, and
 * asking for a signer makes ca() first. The folder is removed at exit, so the paths in an Identity
 * hold just for the life of the process.
 */
#include "tests/sign_fixtures.h"

#include "tests/pdf_fixtures.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace sign_test {

namespace {

std::string make_dir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/kavro-sign-test-XXXXXX";
  // mkdtemp replaces the six X's in the buffer itself, so `tmpl` holds the real folder name
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  // The exit handler is a lambda without captures, so it can reach the path only through a static.
  // `keep` is constructed before the handler is registered, hence still alive when the handler
  // runs.
  static std::string keep = tmpl;
  std::atexit([] { std::filesystem::remove_all(keep); });
  return tmpl;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The values "hash" and "keyid" are computed from these two certificates: the first from the
  // subject's public key, the second from the issuer's key identifier. The public key must
  // therefore be set before extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("extension " + value);
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension made here is freed here.
  X509_EXTENSION_free(ext);
}

}  // namespace

const std::string& dir() {
  static std::string d = make_dir();
  return d;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

int run(const std::string& cmd) { return kavro_test::run_command({"sh", "-c", cmd}).exit_code; }

bool have(const std::string& program) { return run("command -v " + program) == 0; }

namespace {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
}  // namespace

bool pdfsig_judges() {
  // kSanitized stands first, so the sanitized build starts no process to look for the programs.
  static const bool judges = !kSanitized && have("pdfsig") && have("certutil");
  return judges;
}

bool pyhanko_judges() {
  static const bool judges = !kSanitized && run("python3 -c 'import pyhanko, pyhanko_certvalidator'") == 0;
  return judges;
}

// The caller owns the key; null means generation failed. A kind that matches none of the names
// falls through to secp256k1. The RSA size is cast to size_t because the function reads it as a
// variadic argument of that type.
EVP_PKEY* make_key(const std::string& kind) {
  if (kind == "rsa") return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  if (kind == "rsa-pss") {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_keygen_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) <= 0 || EVP_PKEY_keygen(ctx, &key) <= 0)
      key = nullptr;
    EVP_PKEY_CTX_free(ctx);
    return key;
  }
  if (kind == "ed25519") return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  const char* curve = kind == "p256" ? "P-256" : kind == "p384" ? "P-384" : kind == "p521" ? "P-521" : "secp256k1";
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
}

X509* make_cert(const CertProfile& profile, EVP_PKEY* key, const Identity* issuer) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  unsigned char serial[12];
  RAND_bytes(serial, sizeof serial);
  // With the top bit cleared the serial has at most 95 bits, and its DER form needs no leading
  // zero byte to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert), profile.not_before);
  X509_gmtime_adj(X509_getm_notAfter(cert), profile.not_after);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(profile.cn.c_str()), -1, -1, 0);
  std::stringstream extra(profile.subject_extra);
  std::string rdn;
  // "O=Kavro Test,C=IT" becomes two entries, O and C. A comma ends an entry, so a value cannot
  // hold one.
  while (std::getline(extra, rdn, ',')) {
    auto eq = rdn.find('=');
    X509_NAME_add_entry_by_txt(name, rdn.substr(0, eq).c_str(), MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(rdn.substr(eq + 1).c_str()), -1, -1, 0);
  }
  // For a self-signed certificate the issuer is the subject itself, copied at this point, so the
  // subject must be complete by now.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer->cert) : name);
  X509* iss = issuer ? issuer->cert : cert;
  add_ext(cert, iss, NID_basic_constraints, profile.ca ? "critical,CA:TRUE" : "CA:FALSE");
  add_ext(cert, iss, NID_key_usage, profile.ca ? "critical,keyCertSign,cRLSign,digitalSignature" : "critical,digitalSignature,nonRepudiation");
  add_ext(cert, iss, NID_subject_key_identifier, "hash");
  if (issuer) add_ext(cert, iss, NID_authority_key_identifier, "keyid");
  if (!profile.eku.empty()) {
    std::string v;
    for (const auto& e : profile.eku) v += (v.empty() ? "" : ",") + e;
    add_ext(cert, iss, NID_ext_key_usage, v);
  }
  EVP_PKEY* signer = issuer ? issuer->key : key;
  const EVP_MD* md = EVP_get_digestbyname(profile.md.c_str());
  // Ed25519 does its own hashing, and X509_sign wants a null digest for it.
  if (EVP_PKEY_get_base_id(signer) == EVP_PKEY_ED25519) md = nullptr;
  if (!X509_sign(cert, signer, md)) throw std::runtime_error("X509_sign " + profile.cn);
  return cert;
}

std::string der_of(X509* cert) {
  unsigned char* buf = nullptr;
  // Given a null buffer, i2d_X509 allocates one, which has to be released with OPENSSL_free.
  int len = i2d_X509(cert, &buf);
  std::string out(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
  OPENSSL_free(buf);
  return out;
}

Identity make_identity(const std::string& name, const std::string& key_kind, const CertProfile& profile,
                       const Identity* issuer, const std::vector<std::string>& chain_pems) {
  Identity id;
  id.key = make_key(key_kind);
  // Ownership is taken as soon as the key exists, so a throw further down still frees it; the raw
  // pointers stay valid while one copy of the identity lives.
  id.key_owner.reset(id.key, EVP_PKEY_free);
  if (!id.key) throw std::runtime_error("keygen " + key_kind);
  id.cert = make_cert(profile, id.key, issuer);
  id.cert_owner.reset(id.cert, X509_free);
  std::string base = dir() + "/" + name;
  id.key_pem = base + ".key";
  id.cert_pem = base + ".pem";
  id.cert_der = base + ".der";
  id.p12 = base + ".p12";
  id.p12_legacy = base + "-legacy.p12";
  FILE* f = fopen(id.key_pem.c_str(), "wb");
  PEM_write_PrivateKey(f, id.key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  f = fopen(id.cert_pem.c_str(), "wb");
  PEM_write_X509(f, id.cert);
  fclose(f);
  id.der = der_of(id.cert);
  write(id.cert_der, id.der);
  std::string certfile;
  if (!chain_pems.empty()) {
    std::string all;
    for (const auto& p : chain_pems) all += read(p);
    write(base + "-chain.pem", all);
    certfile = " -certfile " + base + "-chain.pem";
  }
  // The paths go into a shell command without quotes, so `name` must hold no blanks or shell
  // characters.
  std::string common = "openssl pkcs12 -export -inkey " + id.key_pem + " -in " + id.cert_pem + certfile +
                       " -passout pass:" + kPassword;
  if (run(common + " -out " + id.p12) != 0) throw std::runtime_error("pkcs12 " + name);
  if (run(common + " -legacy -out " + id.p12_legacy) != 0) throw std::runtime_error("pkcs12 legacy " + name);
  return id;
}

const Identity& ca() {
  // A null issuer makes it self-signed. It runs for ten years where the signers keep the default
  // of one, so it outlasts them.
  static Identity id = make_identity("ca", "rsa", {.cn = "Kavro Test CA", .not_after = 86400L * 3650, .ca = true, .subject_extra = "O=Kavro Test"}, nullptr);
  return id;
}
const Identity& rsa() {
  // ca() is evaluated first, so the issuer exists before the signer; its certificate also travels
  // inside the signer's PKCS#12.
  static Identity id = make_identity("rsa", "rsa", {.cn = "Mario Rossi (RSA)", .subject_extra = "O=Kavro Test,C=IT"}, &ca(), {ca().cert_pem});
  return id;
}
const Identity& pss() {
  static Identity id = make_identity("pss", "rsa-pss", {.cn = "Lucia Bianchi (PSS)"}, &ca(), {ca().cert_pem});
  return id;
}
const Identity& p256() {
  static Identity id = make_identity("p256", "p256", {.cn = "Firmatario P-256"}, &ca(), {ca().cert_pem});
  return id;
}
const Identity& p384() {
  static Identity id = make_identity("p384", "p384", {.cn = "Firmatario P-384"}, &ca(), {ca().cert_pem});
  return id;
}

}  // namespace sign_test

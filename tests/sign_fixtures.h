// Test identities for the signature tests: a test CA, signer certificates
// (RSA, RSA-PSS, P-256, P-384, and odd ones for the chain rules) and their
// PKCS#12 files, generated once per test run in a private folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace sign_test {

struct CertProfile {
  std::string cn;
  long not_before = -86400;   // seconds from now
  long not_after = 86400 * 365;
  bool ca = false;
  std::vector<std::string> eku;  // extendedKeyUsage values, openssl names
  std::string md = "SHA256";
  std::string subject_extra;     // more RDNs, "O=Kavro,C=IT"
};

struct Identity {
  std::string key_pem, cert_pem, cert_der;  // file paths
  std::string p12;         // modern PKCS#12 (PBES2/AES-256, HMAC-SHA-256)
  std::string p12_legacy;  // RC2-40 certificates, 3DES key, HMAC-SHA-1
  std::string der;         // certificate bytes
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Own key and cert: freed with the last copy of the identity.
  std::shared_ptr<EVP_PKEY> key_owner;
  std::shared_ptr<X509> cert_owner;
};

constexpr const char* kPassword = "prova-Password1";

// The folder all fixtures live in (removed at exit).
const std::string& dir();
const Identity& ca();
const Identity& rsa();
const Identity& pss();
const Identity& p256();
const Identity& p384();

// key: "rsa", "rsa-pss", "p256", "p384", "p521", "secp256k1", "ed25519".
EVP_PKEY* make_key(const std::string& kind);
// A certificate for `key`, issued by `issuer` (self-signed when null).
X509* make_cert(const CertProfile& profile, EVP_PKEY* key, const Identity* issuer);
// Writes key and certificate files and PKCS#12 files; `chain` holds the
// further certificates (PEM files) to put into the PKCS#12.
Identity make_identity(const std::string& name, const std::string& key_kind, const CertProfile& profile,
                       const Identity* issuer, const std::vector<std::string>& chain_pems = {});

std::string der_of(X509* cert);
std::string read(const std::string& path);
void write(const std::string& path, const std::string& bytes);
// Runs a shell command line; answers its exit code.
int run(const std::string& cmd);
// True when the program is on PATH.
bool have(const std::string& program);
// Whether pdfsig (with NSS's certutil) and pyHanko judge our signed outputs
// in this run: when installed, and not in the sanitized build. That build
// makes the same outputs as the normal run, where both have judged them;
// sanitizers add nothing to programs we did not build. Asked once per
// process (pyHanko's import alone costs a second).
bool pdfsig_judges();
bool pyhanko_judges();

}  // namespace sign_test

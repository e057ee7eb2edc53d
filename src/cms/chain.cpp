/*
 * Judges whether a signer certificate leads to a trusted root at a given time and may sign
 * documents, and loads the system's roots. Both verify_chain overloads share verify_chain_with and
 * differ in where the store comes from: store_of, which keeps the latest one built, or a RootStore
 * the caller holds. The signer's own tests run first; then build_path lets OpenSSL search once,
 * and the path found is judged against each purpose in turn. OpenSSL errors are reduced to the few
 * ChainFailure values.
 */
#include "src/cms/chain.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include "src/cms/oids.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::cms {

namespace {

// Tried in this order, and one single purpose must suit the signer and each intermediate. A signer
// listing emailProtection and documentSigning under an intermediate listing documentSigning fails
// the second entry and passes with the third.
constexpr const char* kPurposes[] = {
    "2.5.29.37.0",             // anyExtendedKeyUsage
    "1.3.6.1.5.5.7.3.4",       // emailProtection
    "1.3.6.1.5.5.7.3.36",      // documentSigning
    "1.3.6.1.4.1.311.10.3.12", // Microsoft document signing
    "1.2.840.113583.1.1.5",    // Adobe Authentic Documents Trust
};

struct StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* s) const { X509_STORE_CTX_free(s); }
};
// Frees the stack and drops one reference per element, so whatever is pushed must bring a
// reference of its own.
struct StackDeleter {
  void operator()(STACK_OF(X509)* s) const { sk_X509_pop_free(s, X509_free); }
};

ossl::X509Ptr to_x509(der::View d) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(d.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(d.size()));
  // d2i_X509 moves p past what it consumed; bytes left over mean this is not exactly one
  // certificate.
  if (x && p != reinterpret_cast<const unsigned char*>(d.data()) + d.size()) {
    X509_free(x);
    return nullptr;
  }
  return ossl::X509Ptr(x);
}

// Without the extension a certificate is unrestricted. With it, the OID must be listed literally;
// anyExtendedKeyUsage matches as its own entry in kPurposes and not as a wildcard for the others.
bool eku_allows(const Certificate& c, const char* purpose) {
  if (!c.has_eku) return true;
  return std::find(c.eku.begin(), c.eku.end(), purpose) != c.eku.end();
}

bool weak_signature(const std::string& alg) {
  return alg == oids::kSha1WithRsa || alg == "1.2.840.10040.4.3" || alg == "1.2.840.10045.4.1" ||
         alg == "1.2.840.113549.1.1.4" || alg == "1.2.840.113549.1.1.2";
}

// The self-signed codes count as an unknown issuer because the path ended at a root that is not in
// the store. build_path also reports a weak signature through X509_V_ERR_CA_MD_TOO_WEAK, so it
// arrives here as UnsupportedAlgorithm.
ChainFailure reduce(int err) {
  switch (err) {
    case X509_V_ERR_CERT_HAS_EXPIRED: return ChainFailure::Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return ChainFailure::NotYetValid;
    case X509_V_ERR_INVALID_PURPOSE: return ChainFailure::NotForDocumentSigning;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return ChainFailure::UnknownIssuer;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
      return ChainFailure::UnsupportedAlgorithm;
    default:
      return ChainFailure::Other;
  }
}

// The path search itself, independent of the purpose: the verified path
// (signer first) or OpenSSL's error.
struct PathOutcome {
  int error = X509_V_OK;
  std::vector<Certificate> path;  // without the trust anchor
};

PathOutcome build_path(X509* leaf, const std::vector<ossl::X509Ptr>& inter, X509_STORE* store, time_t when) {
  PathOutcome out;
  std::unique_ptr<STACK_OF(X509), StackDeleter> untrusted(sk_X509_new_null());
  for (const auto& x : inter) {
    // `inter` keeps its own reference, and the stack's deleter releases this extra one. Without it
    // the certificate would be freed twice.
    X509_up_ref(x.get());
    sk_X509_push(untrusted.get(), x.get());
  }
  std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
  if (!ctx || !X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted.get())) {
    out.error = X509_V_ERR_UNSPECIFIED;
    return out;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // Time, depth and flags are set on this context's parameters, not on the store, which other
  // verifications may be using.
  X509_VERIFY_PARAM_set_time(param, when);
  // The depth counts the intermediates only (neither the signer nor the
  // anchor): six at most.
  X509_VERIFY_PARAM_set_depth(param, 6);
  // Lets the path end at any certificate in the store, including one that is not self-signed.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_verify_cert(ctx.get()) != 1) {
    out.error = X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return out;
  }
  // Borrowed from ctx: not freed here, and valid only while ctx lives.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  int n = sk_X509_num(chain);
  // With signer, intermediate and root (n = 3) it takes the first two. A chain of one leaves the
  // path empty.
  for (int i = 0; i + 1 < n; ++i) {  // the anchor's own signature is not judged
    unsigned char* buf = nullptr;
    int len = i2d_X509(sk_X509_value(chain, i), &buf);
    if (len <= 0) {
      out.error = X509_V_ERR_UNSPECIFIED;
      return out;
    }
    // Parsed again from DER to get the signature algorithm and purposes as Certificate fields.
    // parse_certificate copies the bytes, so buf can be freed at once, before the result is
    // checked.
    auto parsed = parse_certificate(der::View(reinterpret_cast<char*>(buf), static_cast<size_t>(len)));
    OPENSSL_free(buf);
    if (!parsed.ok()) {
      out.error = X509_V_ERR_UNSPECIFIED;
      return out;
    }
    // SHA-1 (or weaker) signatures on the path are not accepted, whatever the
    // library's security level allows.
    if (weak_signature(parsed.value().signature_algorithm)) {
      out.error = X509_V_ERR_CA_MD_TOO_WEAK;
      return out;
    }
    out.path.push_back(std::move(parsed).value());
  }
  return out;
}

}  // namespace

// These texts are static, so the pointer stays valid. The last return covers a value outside the
// enumerators.
const char* chain_failure_text(ChainFailure f) {
  switch (f) {
    case ChainFailure::UnknownIssuer: return "unknown_issuer";
    case ChainFailure::Expired: return "expired";
    case ChainFailure::NotYetValid: return "not_yet_valid";
    case ChainFailure::NotForDocumentSigning: return "not_for_document_signing";
    case ChainFailure::UnsupportedAlgorithm: return "unsupported_algorithm";
    case ChainFailure::NoTrustStore: return "no_trust_store";
    case ChainFailure::Other: return "other";
  }
  return "other";
}

namespace {

// A verification store of `roots`; null when none of them parses.
struct TrustStore {
  std::unique_ptr<X509_STORE, StoreDeleter> store;
  X509_STORE* get() const { return store.get(); }
};

std::shared_ptr<const TrustStore> build_store(const std::vector<der::Bytes>& roots) {
  auto out = std::make_shared<TrustStore>();
  out->store.reset(X509_STORE_new());
  size_t anchors = 0;
  for (const auto& r : roots) {
    ossl::X509Ptr x = to_x509(r);
    // An unreadable root is skipped, so one bad entry among three still leaves a store of two. The
    // store takes its own reference, which lets x release its own at the end of the turn.
    if (x && X509_STORE_add_cert(out->get(), x.get()) == 1) ++anchors;
  }
  // Skipped roots leave entries in this thread's OpenSSL error queue, where later calls could
  // mistake them for their own.
  ERR_clear_error();
  if (anchors == 0) return nullptr;
  return out;
}

// Parsing the roots costs far more than a verification, and every signature
// of a document (and every document) asks for the same ones: the store of
// the latest roots is kept. OpenSSL's store takes concurrent verifications.
std::shared_ptr<const TrustStore> store_of(const std::vector<der::Bytes>& roots) {
  static std::mutex mutex;
  static std::vector<der::Bytes> kept_roots;
  static std::shared_ptr<const TrustStore> kept;
  // Held while building too, so threads asking for the same roots wait for one build instead of
  // each doing it. The shared pointer keeps a store alive for its users after another call has
  // replaced it here.
  std::lock_guard lock(mutex);
  // Compares the roots' bytes in order; the same certificates in another order build a new store.
  if (kept && roots == kept_roots) return kept;
  kept = build_store(roots);
  // After a failed build nothing is kept, so the next call tries again.
  kept_roots = kept ? roots : std::vector<der::Bytes>{};
  return kept;
}

}  // namespace

namespace {

// verify_chain with the store that `anchors` answers once the signer's own
// certificate parses (null: no usable anchor).
template <class Anchors>
ChainResult verify_chain_with(der::View signer, const std::vector<der::Bytes>& intermediates, Anchors anchors,
                              SystemTime when) {
  auto fail = [](ChainFailure f) { return ChainResult{false, f}; };
  auto parsed = parse_certificate(signer);
  ossl::X509Ptr leaf = to_x509(signer);
  // Both parsers must accept the signer: Certificate supplies the purposes and CA flag, the
  // OpenSSL object the dates and the path search.
  if (!parsed.ok() || !leaf) return fail(ChainFailure::Other);
  const Certificate& cert = parsed.value();

  // Asked for after the signer has parsed, so an unreadable signer answers Other even when there
  // is no trust store.
  X509_STORE* store = anchors();
  if (!store) return fail(ChainFailure::NoTrustStore);

  // Unreadable intermediates are left out without an error; the search fails later if the path
  // needed one of them.
  std::vector<ossl::X509Ptr> inter;
  for (const auto& d : intermediates)
    if (auto x = to_x509(d)) inter.push_back(std::move(x));
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // Times before 1970 are judged as 1970-01-01.
  time_t at = secs < 0 ? 0 : static_cast<time_t>(secs);

  // The signer's own tests come before any path search, in this order.
  if (X509_cmp_time(X509_get0_notBefore(leaf.get()), &at) > 0) return fail(ChainFailure::NotYetValid);
  if (X509_cmp_time(X509_get0_notAfter(leaf.get()), &at) < 0) return fail(ChainFailure::Expired);
  // A CA certificate is refused as a signer. One without basicConstraints counts as no CA.
  if (cert.is_ca.value_or(false)) return fail(ChainFailure::Other);

  std::optional<PathOutcome> path;  // searched once, judged per purpose
  ChainFailure last = ChainFailure::Other;
  // Once the signer's purpose passed, a failed path search is the real
  // reason (an untrusted root, an expired issuer), not a purpose another
  // attempt lacked.
  std::optional<ChainFailure> search_failure;
  for (const char* purpose : kPurposes) {
    if (!eku_allows(cert, purpose)) {
      // A signer that lists none of the purposes takes this branch for each entry, so no path
      // search runs and the answer is NotForDocumentSigning.
      last = ChainFailure::NotForDocumentSigning;
      continue;
    }
    // The path does not depend on the purpose, so the first purpose the signer allows triggers the
    // search and later ones reuse its result or its error.
    if (!path) path = build_path(leaf.get(), inter, store, at);
    if (path->error != X509_V_OK) {
      search_failure = reduce(path->error);
      continue;
    }
    bool ok = true;
    // Starts at 1 because index 0 is the signer, tested above. The anchor is not in the path, so
    // its purposes are not judged.
    for (size_t i = 1; i < path->path.size(); ++i) ok = ok && eku_allows(path->path[i], purpose);
    if (ok) return ChainResult{true, std::nullopt};
    last = ChainFailure::NotForDocumentSigning;
  }
  // Example: a signer listing emailProtection under an expired issuer sets `last` at the first
  // purpose and search_failure at the second, and the answer is Expired.
  return fail(search_failure.value_or(last));
}

}  // namespace

ChainResult verify_chain(der::View signer, const std::vector<der::Bytes>& intermediates,
                         const std::vector<der::Bytes>& roots, SystemTime when) {
  // Declared outside the lambda because the raw pointer it returns needs an owner until
  // verify_chain_with ends, even if another thread replaces the cached store meanwhile.
  std::shared_ptr<const TrustStore> kept;
  return verify_chain_with(signer, intermediates, [&]() -> X509_STORE* {
    kept = store_of(roots);
    return kept ? kept->get() : nullptr;
  }, when);
}

ChainResult verify_chain(der::View signer, const std::vector<der::Bytes>& intermediates, const RootStore& roots,
                         SystemTime when) {
  return verify_chain_with(signer, intermediates, [&] { return roots.store.get(); }, when);
}

namespace {

void read_pem_file(const std::string& path, std::vector<der::Bytes>& out, std::vector<std::string>& errors) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    errors.push_back("failed to open " + path + ": " + strerror(errno));
    return;
  }
  for (;;) {
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    // The end of the file also shows up as a failed read and queues an OpenSSL error, hence the
    // ERR_clear_error after the loop.
    if (!x) break;
    unsigned char* buf = nullptr;
    int len = i2d_X509(x, &buf);
    if (len > 0) out.emplace_back(reinterpret_cast<char*>(buf), static_cast<size_t>(len));
    OPENSSL_free(buf);
    X509_free(x);
  }
  ERR_clear_error();
  fclose(f);
}

}  // namespace

RootLoad load_root_certificates() {
  RootLoad load;
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dirs = std::getenv("SSL_CERT_DIR");
  // Either variable, when not empty, replaces the default bundle instead of adding to it. A
  // variable set to an empty text counts as unset.
  bool from_env = (file && *file) || (dirs && *dirs);
  if (!from_env) {
    read_pem_file("/etc/ssl/certs/ca-certificates.crt", load.certificates, load.errors);
    return load;
  }
  if (file && *file) read_pem_file(file, load.certificates, load.errors);
  if (dirs && *dirs) {
    std::string list = dirs;
    size_t p = 0;
    // Splits at colons: "/a:/b" gives "/a" with p = 3, then "/b" with p = 6, which is past the
    // size of 5 and ends the loop.
    while (p <= list.size()) {
      size_t q = list.find(':', p);
      if (q == std::string::npos) q = list.size();
      std::string dir = list.substr(p, q - p);
      p = q + 1;
      if (dir.empty()) continue;
      DIR* d = opendir(dir.c_str());
      if (!d) {
        load.errors.push_back("failed to open " + dir + ": " + strerror(errno));
        continue;
      }
      std::vector<std::string> names;
      while (dirent* ent = readdir(d)) names.emplace_back(ent->d_name);
      closedir(d);
      std::sort(names.begin(), names.end());
      for (const auto& n : names) {
        std::string path = dir + "/" + n;
        struct stat st;
        // stat follows links, so linked certificates are read too; the same one may then turn up
        // several times, which the step at the end removes.
        if (n[0] == '.' || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::vector<std::string> ignored;  // non-certificate files in the folder are normal
        read_pem_file(path, load.certificates, ignored);
      }
    }
  }
  // std::unique drops neighbours only, so the sort must come first. The fixed order also lets
  // store_of recognise an unchanged set after a reload.
  std::sort(load.certificates.begin(), load.certificates.end());
  load.certificates.erase(std::unique(load.certificates.begin(), load.certificates.end()), load.certificates.end());
  return load;
}

std::vector<der::Bytes> system_roots() {
  RootLoad load = load_root_certificates();
  // Load errors are logged and do not stop the call. The result may be empty, and verify_chain
  // then answers NoTrustStore.
  for (const auto& e : load.errors) logging::warn("kavro_desktop_lib::cms", "store certificati di sistema: {}", e);
  // A member is not moved implicitly on return; without std::move the whole list would be copied.
  return std::move(load.certificates);
}

}  // namespace kavro_desktop_lib::cms

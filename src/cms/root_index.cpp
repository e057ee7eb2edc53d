#include "src/cms/root_index.h"

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "src/cms/der.h"
#include "src/cms/ossl.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::cms {

namespace {

constexpr const char* kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";

// Certificates of one PEM file by the hash of their subject name (OpenSSL's
// canonical hash, the one its hashed directories are named by).
using SubjectIndex = std::multimap<unsigned long, der::Bytes>;

// The subject name of a DER certificate, found by walking its outer
// elements only: tbsCertificate's optional version, serial, signature
// algorithm, issuer, validity, then subject.
std::optional<der::View> subject_of(der::View cert) {
  der::Error err;
  auto outer = der::parse_single(cert, &err);
  if (!outer || !outer->constructed()) return std::nullopt;
  der::Reader top(outer->content);
  auto tbs = top.next(&err);
  if (!tbs || !tbs->constructed()) return std::nullopt;
  der::Reader r(tbs->content);
  if (r.peek() == 0xA0 && !r.next(&err)) return std::nullopt;  // [0] version
  for (int skip = 0; skip < 4; ++skip)  // serial, signature, issuer, validity
    if (!r.next(&err)) return std::nullopt;
  auto subject = r.next(&err);
  if (!subject || subject->tag != 0x30) return std::nullopt;
  return subject->whole;
}

std::optional<unsigned long> name_hash(der::View subject) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(subject.data());
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(subject.size()));
  if (!name) return std::nullopt;
  int ok = 0;
  unsigned long h = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  X509_NAME_free(name);
  if (!ok) return std::nullopt;
  return h;
}

// Base64 blocks only: no certificate is parsed here.
void index_pem_file(const std::string& path, SubjectIndex& index, std::vector<std::string>& errors) {
  BIO* bio = BIO_new_file(path.c_str(), "rb");
  if (!bio) {
    errors.push_back("failed to open " + path + ": " + strerror(errno));
    ERR_clear_error();
    return;
  }
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
    if (std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0) {
      der::Bytes cert(reinterpret_cast<char*>(data), static_cast<size_t>(len));
      if (auto subject = subject_of(cert))
        if (auto h = name_hash(*subject)) index.emplace(*h, std::move(cert));
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
  ERR_clear_error();
  BIO_free(bio);
}

// True when the folder holds an entry named as a hashed directory's are.
bool has_hashed_entries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* ent = readdir(d)) {
    const char* n = ent->d_name;
    size_t hex = std::strspn(n, "0123456789abcdef");
    if (hex == 8 && n[8] == '.' && n[9] != '\0' && std::strspn(n + 9, "0123456789") == std::strlen(n + 9)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// The index as an OpenSSL lookup: asked for an issuer by name, it parses
// only the certificates whose subject hashes alike, and adds the matching
// ones to the store (as OpenSSL's own directory lookup does).
int index_get_by_subject(X509_LOOKUP* ctx, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509) return 0;
  auto* index = static_cast<const SubjectIndex*>(X509_LOOKUP_get_method_data(ctx));
  int ok = 0;
  unsigned long h = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (!index || !ok) return 0;
  X509_STORE* store = X509_LOOKUP_get_store(ctx);
  auto [from, to] = index->equal_range(h);
  for (auto it = from; it != to; ++it) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(it->second.data());
    ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(it->second.size())));
    if (!x || X509_NAME_cmp(X509_get_subject_name(x.get()), name) != 0) continue;
    X509_STORE_add_cert(store, x.get());
  }
  ERR_clear_error();
  // The object handed back borrows the store's own certificate, as
  // OpenSSL's directory lookup does: its caller takes a reference of its own
  // and never releases the object's.
  int found = 0;
  X509_STORE_lock(store);
  X509_OBJECT* held = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = held ? X509_OBJECT_get0_X509(held) : nullptr;
  if (cert && X509_OBJECT_set1_X509(ret, cert)) {
    X509_free(cert);
    found = 1;
  }
  X509_STORE_unlock(store);
  return found;
}

X509_LOOKUP_METHOD* index_method() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("kavro subject index");
    X509_LOOKUP_meth_set_get_by_subject(m, index_get_by_subject);
    return m;
  }();
  return method;
}

// What a store was made from, and the index it looks into (owned here for
// as long as the store lives).
struct Made {
  std::string file, dirs;
  std::shared_ptr<const SubjectIndex> index;
  std::shared_ptr<const RootStore> roots;
};

Made make_store(const std::string& file, const std::string& dirs) {
  Made made{file, dirs, nullptr, std::make_shared<RootStore>()};
  auto index = std::make_shared<SubjectIndex>();
  std::vector<std::string> errors;
  if (!file.empty()) index_pem_file(file, *index, errors);
  std::vector<std::string> hashed;
  for (size_t p = 0; p <= dirs.size();) {
    size_t q = dirs.find(':', p);
    if (q == std::string::npos) q = dirs.size();
    std::string dir = dirs.substr(p, q - p);
    p = q + 1;
    if (dir.empty()) continue;
    if (DIR* d = opendir(dir.c_str())) closedir(d);
    else errors.push_back("failed to open " + dir + ": " + strerror(errno));
    if (has_hashed_entries(dir)) hashed.push_back(dir);
  }
  for (const auto& e : errors) logging::warn("kavro_desktop_lib::cms", "store certificati di sistema: {}", e);
  made.index = index;
  if (index->empty() && hashed.empty()) return made;

  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!index->empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), index_method());
    X509_LOOKUP_set_method_data(lookup, const_cast<SubjectIndex*>(index.get()));
  }
  if (!hashed.empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir());
    for (const auto& dir : hashed) X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
  }
  ERR_clear_error();
  std::const_pointer_cast<RootStore>(made.roots)->store = std::move(store);
  return made;
}

}  // namespace

std::shared_ptr<const RootStore> system_root_store() {
  const char* file_env = std::getenv("SSL_CERT_FILE");
  const char* dirs_env = std::getenv("SSL_CERT_DIR");
  std::string file = file_env ? file_env : "", dirs = dirs_env ? dirs_env : "";
  // Neither set: Debian's bundle.
  if (file.empty() && dirs.empty()) file = kDebianBundle;
  static std::mutex mutex;
  static std::vector<Made> kept;  // one per place named: tests move the variables
  std::lock_guard lock(mutex);
  for (const auto& m : kept)
    if (m.file == file && m.dirs == dirs) return m.roots;
  kept.push_back(make_store(file, dirs));
  return kept.back().roots;
}

}  // namespace kavro_desktop_lib::cms

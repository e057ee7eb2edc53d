#include "src/cms/root_index.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <mutex>
#include <string>
#include <vector>

#include <openssl/pem.h>

#include "src/cms/der.h"
#include "src/cms/ossl.h"
#include "src/util/base64.h"
#include "src/util/fs_util.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::cms {

namespace {

constexpr const char* kDebianBundle = "/etc/ssl/certs/ca-certificates.crt";

// The certificates of one PEM file. Hashing a subject (OpenSSL's canonical
// hash, the one its hashed directories are named by) means decoding it as
// OpenSSL does, which costs more than all else a verification does with a
// bundle of a hundred roots; so each root is keyed first by the shape of
// its subject (the attribute types of each RDN), which canonical forms keep,
// and only roots shaped as the name asked for are hashed, once each.
struct Root {
  der::Bytes cert;
  std::string shape;
  std::optional<std::optional<unsigned long>> hash;  // once computed
};
struct SubjectIndex {
  std::vector<Root> roots;
  std::mutex mutex;  // lookups may run at once; the hashes are filled in lazily
};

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

// The attribute types of a DER Name, RDN by RDN (sorted within one, as DER
// sorts a SET): names equal in canonical form have equal shapes.
std::optional<std::string> name_shape(der::View name) {
  der::Error err;
  auto outer = der::parse_single(name, &err);
  if (!outer || outer->tag != der::kSequence) return std::nullopt;
  std::string shape;
  for (der::Reader rdns(outer->content); !rdns.empty();) {
    auto rdn = rdns.next(&err);
    if (!rdn || rdn->tag != der::kSet) return std::nullopt;
    std::vector<der::View> types;
    for (der::Reader atvs(rdn->content); !atvs.empty();) {
      auto atv = atvs.next(&err);
      if (!atv || atv->tag != der::kSequence) return std::nullopt;
      auto type = der::Reader(atv->content).next(&err);
      if (!type || type->tag != der::kOid) return std::nullopt;
      types.push_back(type->whole);
    }
    std::sort(types.begin(), types.end());
    for (der::View t : types) shape += t;
    shape += '\0';  // no OID encoding starts with 0
  }
  return shape;
}

// The next PEM block of `text` from `from`: its label and its body (the
// lines between the BEGIN and END lines); nothing when no complete block is
// left. Text outside blocks is skipped, as OpenSSL's reader does.
struct PemBlock {
  std::string_view label, body;
  size_t end = 0;  // just past the END line's dashes
};

std::optional<PemBlock> next_pem_block(std::string_view text, size_t from) {
  constexpr std::string_view kBegin = "-----BEGIN ", kDashes = "-----";
  for (size_t at = from; (at = text.find(kBegin, at)) != std::string_view::npos; at += kBegin.size()) {
    if (at != 0 && text[at - 1] != '\n' && text[at - 1] != '\r') continue;  // BEGIN starts a line
    const size_t label_at = at + kBegin.size();
    const size_t line_end = std::min(text.find_first_of("\r\n", label_at), text.size());
    std::string_view line = text.substr(label_at, line_end - label_at);
    if (line.size() <= kDashes.size() || !line.ends_with(kDashes)) continue;
    PemBlock block;
    block.label = line.substr(0, line.size() - kDashes.size());
    const std::string end_line = "-----END " + std::string(block.label) + std::string(kDashes);
    const size_t end_at = text.find(end_line, line_end);
    if (end_at == std::string_view::npos) return std::nullopt;
    block.body = text.substr(line_end, end_at - line_end);
    block.end = end_at + end_line.size();
    return block;
  }
  return std::nullopt;
}

// A block's Base64 less its header lines ("Name: value", up to a blank
// line), decoded.
std::optional<std::string> pem_body_bytes(std::string_view body) {
  const size_t first = body.find_first_not_of("\r\n");
  if (first != std::string_view::npos) {
    const size_t eol = std::min(body.find_first_of("\r\n", first), body.size());
    if (body.substr(first, eol - first).find(':') != std::string_view::npos) {
      size_t blank = body.find("\n\n", first);
      if (blank == std::string_view::npos) blank = body.find("\r\n\r\n", first);
      if (blank == std::string_view::npos) return std::nullopt;
      body = body.substr(blank);
    }
  }
  return base64::decode(body);
}

// The whole file read at once and its Base64 blocks decoded: no certificate
// is parsed here. As OpenSSL's bundle loader, reading stops at a block that
// does not decode.
void index_pem_file(const std::string& path, SubjectIndex& index, std::vector<std::string>& errors) {
  auto text = fs_util::read_file(path);
  if (!text.ok()) {
    errors.push_back("failed to open " + path + ": " + text.error().message());
    return;
  }
  const std::string_view all = text.value();
  size_t from = 0;
  while (auto block = next_pem_block(all, from)) {
    from = block->end;
    const bool certificate = block->label == PEM_STRING_X509 || block->label == PEM_STRING_X509_OLD;
    auto bytes = pem_body_bytes(block->body);
    if (!bytes) break;
    if (!certificate) continue;
    if (auto subject = subject_of(*bytes))
      if (auto shape = name_shape(*subject)) index.roots.push_back({std::move(*bytes), std::move(*shape), std::nullopt});
  }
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
  auto* index = static_cast<SubjectIndex*>(X509_LOOKUP_get_method_data(ctx));
  int ok = 0;
  unsigned long h = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  const unsigned char* name_der = nullptr;
  size_t name_len = 0;
  if (!index || !ok || !X509_NAME_get0_der(name, &name_der, &name_len)) return 0;
  // A name whose shape cannot be read is compared with every root.
  const auto shape = name_shape(der::View(reinterpret_cast<const char*>(name_der), name_len));
  X509_STORE* store = X509_LOOKUP_get_store(ctx);
  std::lock_guard lock(index->mutex);
  for (Root& root : index->roots) {
    if (shape && root.shape != *shape) continue;
    if (!root.hash) {
      auto subject = subject_of(root.cert);
      root.hash = subject ? name_hash(*subject) : std::nullopt;
    }
    if (*root.hash != h) continue;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(root.cert.data());
    ossl::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(root.cert.size())));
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
  std::shared_ptr<SubjectIndex> index;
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
  if (index->roots.empty() && hashed.empty()) return made;

  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!index->roots.empty()) {
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), index_method());
    X509_LOOKUP_set_method_data(lookup, index.get());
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

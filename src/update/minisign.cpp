/*
 * Decodes minisign public keys and signatures and checks them with OpenSSL. Both inputs are first
 * brought to plain text, split into lines and decoded into fixed-size records: two algorithm
 * bytes, eight of key id, then the key or signature itself. verify then makes two Ed25519 checks
 * with the same key, one over the data or its hash and one over that signature joined to the
 * trusted comment, and hands the comment out after both pass.
 */
#include "src/update/minisign.h"

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "src/util/base64.h"

namespace kavro_desktop_lib::update {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The views point into `text`, so the caller keeps that string alive while using them. Blank lines
// are dropped and do not count towards an index: "a\r\n\nb" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) out.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// A file's text, or the same text given in Base64 (as the configuration and
// update manifests carry it).
std::string file_text(std::string_view given, std::string_view first_line_prefix) {
  if (given.substr(0, first_line_prefix.size()) == first_line_prefix) return std::string(given);
  // A bare key line is Base64 too, but decodes to bytes starting with "Ed" rather than the prefix,
  // so it falls through and is returned unchanged.
  if (auto decoded = base64::decode(given); decoded && decoded->rfind(first_line_prefix, 0) == 0) return *decoded;
  return std::string(given);
}

// `signature` must point at 64 readable bytes; callers check the decoded size first. No digest is
// named in the init call because Ed25519 takes the whole message at once.
bool ed25519_verify(const std::array<uint8_t, 32>& key, std::string_view message, const uint8_t* signature) {
  std::unique_ptr<EVP_PKEY, PkeyDeleter> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), 64);
}

}  // namespace

std::optional<PublicKey> parse_public_key(std::string_view text) {
  std::string whole = file_text(text, "untrusted comment:");
  auto lines = lines_of(whole);
  if (lines.empty()) return std::nullopt;
  std::string_view key_line = lines.size() >= 2 ? lines[1] : lines[0];
  auto raw = base64::decode(key_line);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

std::string verify(const PublicKey& key, std::string_view data, std::string_view signature_text,
                   std::string* trusted_comment) {
  std::string whole = file_text(signature_text, "untrusted comment:");
  auto lines = lines_of(whole);
  if (lines.size() < 4 || lines[2].rfind("trusted comment: ", 0) != 0) return "il file della firma non è valido";
  auto sig = base64::decode(lines[1]);
  auto global = base64::decode(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature; the global signature is the bare
  // 64.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return "il file della firma non è valido";
  std::string_view algorithm(sig->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") return "la firma usa un algoritmo sconosciuto";
  // The id is a label and proves nothing; comparing it first gives a clearer reason than a failed
  // signature would.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return "la firma è stata fatta con un'altra chiave";
  const auto* signature = reinterpret_cast<const uint8_t*>(sig->data() + 10);
  // Declared outside the branch because `message` may view it until the check below.
  std::string hashed;
  std::string_view message = data;
  if (algorithm == "ED") {
    auto h = blake2b512(data);
    if (!h) return "impossibile calcolare l'impronta del file scaricato";
    hashed = std::move(*h);
    message = hashed;
  }
  if (!ed25519_verify(key.key, message, signature)) return "la firma non corrisponde al file scaricato";
  std::string_view trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The global signature covers the 64 signature bytes, without algorithm and key id, followed
  // directly by the comment text without its prefix.
  std::string bound(sig->data() + 10, 64);
  bound.append(trusted);
  if (!ed25519_verify(key.key, bound, reinterpret_cast<const uint8_t*>(global->data())))
    return "il commento attendibile della firma è stato modificato";
  if (trusted_comment) *trusted_comment = std::string(trusted);
  return "";
}

}  // namespace kavro_desktop_lib::update

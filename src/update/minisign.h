// Checking a download against a minisign signature: Ed25519 over the file
// (or over its BLAKE2b-512 hash, the "prehashed" form minisign writes by
// default), made by the key whose public half is configured, plus the global
// signature that binds the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::update {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The text of a minisign public-key file (comment line and key line), or the
// key line alone; the configuration holds that text in Base64, which is
// accepted too. Nullopt when it is none of these.
std::optional<PublicKey> parse_public_key(std::string_view text);

// Empty when `signature_text` (the .minisig file, or its Base64) is a valid
// signature of `data` by `key`; else why not. On success `trusted_comment`,
// when given, receives the comment the signature binds.
std::string verify(const PublicKey& key, std::string_view data, std::string_view signature_text,
                   std::string* trusted_comment = nullptr);

}  // namespace kavro_desktop_lib::update

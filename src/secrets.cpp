/*
 * Reads, writes and deletes token entries through the CredentialStore the caller supplies. Reading
 * and writing check the kind before they open an entry, so an unknown kind never reaches the
 * store. A read asks for text first and turns to the raw bytes only when the store has something
 * it cannot give as text. Clearing goes through both kinds, and a failed removal of the first does
 * not keep the second from being tried.
 */
#include "src/secrets.h"

#include <memory>

#include "engine/handles.h"
#include "src/pdf/encoding/unicode_text.h"

namespace kavro_desktop_lib::secrets {

namespace {

using pdf::text::trim_ws;

Status check_kind(std::string_view kind) {
  if (kind == kAccessToken || kind == kRefreshToken) return ok_status();
  return KavroError::auth("Unknown auth token kind: " + std::string(kind));
}

Result<std::unique_ptr<CredentialEntry>> open_entry(CredentialStore& store, std::string_view kind) {
  std::string failure;
  auto entry = store.entry(kService, std::string(kind), &failure);
  if (!entry) return KavroError::auth("Keyring init: " + failure);
  return entry;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> decode_secret_bytes(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  if (auto text = non_empty(trim_ws(pdf::text::valid_utf8(bytes)))) return text;
  // UTF-16 takes two bytes for each unit, so an odd length rules that reading out.
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units(bytes.size() / 2, u'\0');
  // The low byte comes first: the bytes AC 20 become the unit 20AC. Without the casts to unsigned
  // char, a byte of 80 or more could be sign-extended and overwrite the other half of the unit.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  auto utf8 = kavro_pdf_engine::utf16le_to_utf8(units);
  if (!utf8) return std::nullopt;
  // The view narrows over the buffer of `utf8` without copying. U+0000 goes first, so that white
  // space standing before a terminator is at the end when trim_ws runs. One between two characters
  // stays.
  std::string_view s = *utf8;
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return non_empty(trim_ws(s));
}

Result<std::optional<std::string>> read_auth_token(CredentialStore& store, std::string_view kind) {
  KAVRO_CHECK(check_kind(kind));
  KAVRO_TRY(auto entry, open_entry(store, kind));
  CredentialOutcome text = entry->password();
  if (text.kind == CredentialOutcome::Done) return non_empty(trim_ws(text.text));
  // A missing entry is a success with no value, which lets the caller tell "not signed in" from a
  // store that failed.
  if (text.kind == CredentialOutcome::Missing) return std::optional<std::string>();
  // Stored, but not as text: read the raw bytes instead.
  CredentialOutcome raw = entry->secret_bytes();
  if (raw.kind == CredentialOutcome::Done) return decode_secret_bytes(raw.text);
  if (raw.kind == CredentialOutcome::Missing) return std::optional<std::string>();
  return KavroError::auth("Lettura token: " + raw.text);
}

Status write_auth_token(CredentialStore& store, std::string_view kind, std::string_view value) {
  KAVRO_CHECK(check_kind(kind));
  std::string trimmed = trim_ws(value);
  if (trimmed.empty()) return KavroError::auth("Cannot write empty auth token");
  KAVRO_TRY(auto entry, open_entry(store, kind));
  CredentialOutcome set = entry->set_password(trimmed);
  if (set.kind == CredentialOutcome::Failed) return KavroError::auth("Salvataggio token: " + set.text);
  return ok_status();
}

Status clear_auth_tokens(CredentialStore& store) {
  // Keeps one failure text until both kinds have been tried. A later failure replaces an earlier
  // one, so when both fail the text for the refresh token is reported.
  std::optional<std::string> pending;
  for (const char* kind : {kAccessToken, kRefreshToken}) {
    KAVRO_TRY(auto entry, open_entry(store, kind));
    CredentialOutcome removed = entry->remove();
    if (removed.kind == CredentialOutcome::Failed) {
      pending = removed.text;
      continue;
    }
    // Signed out means nothing left to sign in with: what the store says it
    // deleted is looked for once more.
    CredentialOutcome left = entry->secret_bytes();
    // Missing is the wanted answer here and leaves `pending` as it was.
    if (left.kind == CredentialOutcome::Done) pending = "il token è ancora memorizzato dopo la cancellazione";
    if (left.kind == CredentialOutcome::Failed) pending = left.text;
  }
  if (pending) return KavroError::auth("Cancellazione token: " + *pending);
  return ok_status();
}

}  // namespace kavro_desktop_lib::secrets

#include "src/pdf/document/password_prep.h"

#include <unicode/usprep.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kavro_desktop_lib::pdf::password_prep {

namespace {

struct ProfileClose {
  void operator()(UStringPrepProfile* p) const { usprep_close(p); }
};

// Coded, so the page tells it in its own language; `password` says whose.
KavroError refusal(Whose whose) {
  return KavroError::pdf_coded("password_characters", std::string(whose == Whose::User ? "La password utente" : "La password del proprietario") +
                         " contiene caratteri che i lettori PDF non leggono tutti allo stesso modo (caratteri di "
                         "controllo o non assegnati, spazi speciali, accenti combinati, testo da destra a sinistra "
                         "misto): scegline una con lettere, cifre e simboli comuni")
      .with_details({{"password", whose == Whose::User ? "user" : "owner"}});
}

// `typed` as UTF-16; nothing when it is not UTF-8.
std::optional<std::u16string> utf16_of(const std::string& typed) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(nullptr, 0, &length, typed.data(), static_cast<int32_t>(typed.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string out(static_cast<size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), length, nullptr, typed.data(), static_cast<int32_t>(typed.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace

Result<std::string> prepare(const std::string& typed, Whose whose) {
  if (typed.empty()) return typed;
  if (typed.size() > (1u << 20)) return refusal(whose);
  auto wide = utf16_of(typed);
  if (!wide) return refusal(whose);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UStringPrepProfile, ProfileClose> profile(usprep_openByType(USPREP_RFC4013_SASLPREP, &status));
  if (U_FAILURE(status)) return KavroError::pdf("Preparazione della password fallita: " + std::string(u_errorName(status)));
  // SASLprep's mapping and NFKC may lengthen the text; a few times its
  // length is room enough, and a text that needs more is refused anyway.
  std::vector<UChar> prepared(wide->size() * 4 + 16);
  UParseError where;
  const int32_t length = usprep_prepare(profile.get(), reinterpret_cast<const UChar*>(wide->data()),
                                        static_cast<int32_t>(wide->size()), prepared.data(),
                                        static_cast<int32_t>(prepared.size()), USPREP_DEFAULT, &where, &status);
  if (U_FAILURE(status)) return refusal(whose);
  if (std::u16string_view(reinterpret_cast<const char16_t*>(prepared.data()), static_cast<size_t>(length)) != *wide)
    return refusal(whose);
  // What readers hand the handler: the UTF-8 form's first 127 bytes, even
  // when that cuts a character.
  return typed.substr(0, std::min(typed.size(), kMaxBytes));
}

}  // namespace kavro_desktop_lib::pdf::password_prep

// Passwords of the AES-256 security handler as the standard prepares them:
// SASLprep (RFC 4013, as for stored strings), then the first 127 bytes of
// the UTF-8 form. Readers prepare and cut what is typed the same way, so a
// file protected with a prepared password opens with what the user typed.
#pragma once

#include <string>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::password_prep {

// The longest password the handler takes, in UTF-8 bytes.
inline constexpr size_t kMaxBytes = 127;

// Whose password it is, for the refusal's text.
enum class Whose { User, Owner };

// The bytes to hand the security handler for `typed`. Refused (a pdf error
// coded "password_characters" whose "password" says whose it is, "user" or
// "owner"; it never carries the password): text SASLprep prohibits (control
// characters, unassigned code points, mixed right-to-left text...) and text
// it changes (special spaces, combining accents, compatibility forms): many
// readers use a typed password as it is, and would not match the prepared
// one.
Result<std::string> prepare(const std::string& typed, Whose whose);

}  // namespace kavro_desktop_lib::pdf::password_prep

// Secrets cut out of texts that carry what a service answered or was sent.
//
// Redaction by the secret's own value, wherever it stands: a server's body
// quotes a token beside anything (an escape, a quote, an underscore), so no
// look at its surroundings decides. Every form a token or verifier takes in
// bodies and requests is matched: as it stands, percent-encoded (either
// letter case of the hex digits, "+" for a space, an escape encoded again),
// JSON-escaped, and each Base64URL segment of a JWT on its own.
#pragma once

#include <string>
#include <vector>

namespace kavro_desktop_lib::inline util {

// `text` with every occurrence of each secret, in any of the forms above,
// replaced by "***". Empty secrets are passed over.
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace kavro_desktop_lib::util

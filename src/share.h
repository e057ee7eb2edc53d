// Share links: one authenticated request to the service API that creates a
// link for a stored document. Only the service API's own origin is asked.
#pragma once

#include <string>
#include <string_view>

#include "src/util/result.h"

namespace kavro_desktop_lib::share {

// `text` trimmed of white space and of trailing "/", when that is exactly
// `origin`; else Network "Origine API non consentita: {}".
Result<std::string> validate_api_base(std::string_view text, const std::string& origin);

}  // namespace kavro_desktop_lib::share

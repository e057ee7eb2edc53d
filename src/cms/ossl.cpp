/*
 * Empties the thread's OpenSSL error queue, oldest entry first, so that a later failure cannot
 * report a stale reason.
 */
#include "src/cms/ossl.h"

#include <openssl/err.h>

namespace kavro_desktop_lib::cms::ossl {

std::string last_error(const char* fallback) {
  unsigned long code = 0, e;
  while ((e = ERR_get_error()) != 0) code = e;
  if (!code) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason ? reason : fallback;
}

}  // namespace kavro_desktop_lib::cms::ossl

// KAVRO_ASAN is defined when this build runs under AddressSanitizer (the
// sanitizer configuration of the tests and fuzz targets). Those builds leave
// out the few system facilities ASan cannot work with.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KAVRO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVRO_ASAN 1
#endif
#endif

// The table of the code on large system libraries, linked into the window
// and the tests, and the one symbol kavro-system.so exports; the HTTPS
// entry points over libcurl.
#include "src/system_libraries.h"

namespace kavro_desktop_lib::syslib {

kavro_pdf_engine::Expected<http::Response, std::string> https_post(const http::Request& request,
                                                                   const http::Options& options) {
  return http::curl_perform(request, options, true, nullptr);
}

kavro_pdf_engine::Expected<http::Response, std::string> https_get(const http::Request& request,
                                                                  const http::Options& options,
                                                                  http::Progress* progress) {
  return http::curl_perform(request, options, false, progress);
}

std::optional<std::string> url_query(const std::string& url, std::string* why) { return http::curl_url_query(url, why); }

}  // namespace kavro_desktop_lib::syslib

extern "C" __attribute__((visibility("default"))) const kavro_desktop_lib::syslib::Table* kavro_system_libraries() {
  using namespace kavro_desktop_lib::syslib;
  static const Table table{&cups_printers, &gio_launch,   &secret_service_credentials, &https_post,
                           &https_get,     &url_query,    &install_package,            &image_frames,
                           &ccitt_decode};
  return &table;
}

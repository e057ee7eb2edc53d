// The table of the code on large system libraries, linked into the window
// and the tests, and the one symbol kavro-system.so exports.
#include "src/system_libraries.h"

extern "C" __attribute__((visibility("default"))) const kavro_desktop_lib::syslib::Table* kavro_system_libraries() {
  using namespace kavro_desktop_lib::syslib;
  static const Table table{&cups_printers, &gio_launch,   &secret_service_credentials, &https_post,
                           &https_get,     &url_query,    &install_package,            &image_frames,
                           &ccitt_decode};
  return &table;
}

// The desktop's default handler for a URI through GIO, started detached;
// the call returns once the handler has been launched.
#include <gio/gio.h>

#include "src/system_libraries.h"

namespace kavro_desktop_lib::syslib {

std::optional<std::string> gio_launch(const std::string& target, bool is_path) {
  std::string uri = target;
  if (is_path) {
    GFile* file = g_file_new_for_path(target.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string why = error ? error->message : "errore sconosciuto";
  if (error) g_error_free(error);
  return why;
}

}  // namespace kavro_desktop_lib::syslib

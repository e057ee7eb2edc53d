// The desktop's default handler for a URI through GIO, started detached;
// the call returns once the handler has been launched.
#include <gio/gio.h>

#include "src/platform/glib_owned.h"
#include "src/system_libraries.h"

namespace kavro_desktop_lib::syslib {

std::optional<std::string> gio_launch(const std::string& target, bool is_path) {
  using platform::GCharPtr, platform::GErrorPtr, platform::GObjectPtr;
  std::string uri = target;
  if (is_path) {
    GObjectPtr<GFile> file(g_file_new_for_path(target.c_str()));
    uri = GCharPtr(g_file_get_uri(file.get())).get();
  }
  GErrorPtr error;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, platform::out(error))) return std::nullopt;
  return std::string(platform::message_of(error, "errore sconosciuto"));
}

}  // namespace kavro_desktop_lib::syslib

// The opener on GIO: the desktop's default handler for a URI, started
// detached; the call returns once the handler has been launched.
#include <gio/gio.h>

#include "src/platform/opener.h"

namespace kavro_desktop_lib::platform {

namespace {

class GioOpener : public Opener {
 protected:
  std::optional<std::string> launch(const std::string& target, bool is_path) override {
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
};

}  // namespace

std::unique_ptr<Opener> gio_opener() { return std::make_unique<GioOpener>(); }

}  // namespace kavro_desktop_lib::platform

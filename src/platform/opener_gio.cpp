// The system opener through GIO: the desktop's default handler for the
// address's scheme, started detached.
#include <gio/gio.h>

#include "src/platform/opener.h"

namespace kavro_desktop_lib::platform {

namespace {

class GioOpener : public Opener {
 public:
  std::optional<std::string> open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
    std::string text = error && error->message ? error->message : "the system cannot open the address";
    if (error) g_error_free(error);
    return text;
  }
};

}  // namespace

std::unique_ptr<Opener> system_opener() { return std::make_unique<GioOpener>(); }

}  // namespace kavro_desktop_lib::platform

// The system services on Linux: printers through CUPS, the opener through
// GIO, the credential store through the Secret Service. Made before any
// command runs; each one's library loads on its first use
// (src/system_libraries.h).
#pragma once

#include <memory>

#include "src/credential_store.h"
#include "src/opener.h"
#include "src/printers.h"

namespace kavro_desktop_lib::platform {

// The CUPS client: the scheduler of the environment ($CUPS_SERVER,
// client.conf, else the local one).
std::unique_ptr<Printers> cups_printers();
// g_app_info_launch_default_for_uri.
std::unique_ptr<Opener> gio_opener();
// The user's Secret Service (the default collection) through libsecret.
std::unique_ptr<CredentialStore> secret_service_credentials();

}  // namespace kavro_desktop_lib::platform

// The product's services for the account commands: the Secret Service, the
// application's data folder and the account settings of the configuration;
// and the updater's settings. The window and kavro-invoke both run with these.
#pragma once

#include <memory>

#include "src/credential_store.h"
#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/linux_services.h"
#include "src/services.h"
#include "src/update/install.h"
#include "src/update/updater.h"
#include "src/util/resource_dir.h"

namespace kavro_desktop_lib::platform {

// The updater's settings from the configuration, with the installation this
// executable belongs to (none for a build that was not installed).
inline update::Settings updater_settings(const AppConfig& config) {
  update::Settings settings;
  settings.endpoints = config.updater.endpoints;
  settings.public_key = config.updater.pubkey;
  settings.current_version = config.version;
  settings.unpack = {config.updater.max_unpacked_bytes, config.updater.max_entries};
  if (auto dir = executable_dir()) settings.install_root = update::installation_root_of(*dir);
  return settings;
}

class ProductServices {
 public:
  ProductServices(const AppConfig& config, const AppDirs& dirs)
      : credentials_(secret_service_credentials()), services_{*credentials_, dirs.data, config.account} {}

  const Services& get() const { return services_; }

 private:
  std::unique_ptr<CredentialStore> credentials_;
  Services services_;
};

}  // namespace kavro_desktop_lib::platform

// The product's services for the account commands: the Secret Service, the
// application's data folder and the account settings of the configuration.
// The window and kavro-invoke both run commands with these.
#pragma once

#include <memory>

#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/credential_store.h"
#include "src/services.h"

namespace kavro_desktop_lib::platform {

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

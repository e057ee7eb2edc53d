// What the account commands reach besides the system services: the
// credential store, the folder of the key-value store files and the account
// settings. The window, kavro-invoke and the test bridge each supply one set.
#pragma once

#include <string>

#include "src/util/http_client.h"

namespace kavro_desktop_lib {

class CredentialStore;

// Where the account commands connect and how patiently (config/app.json).
struct AccountSettings {
  std::string sign_in_origin;      // https origin of the sign-in server, no trailing slash
  std::string service_api_origin;  // the one origin share links may be asked of
  long sign_in_attempt_seconds = 600;  // a sign-in not completed by then must start again
  http::Options http;  // trust roots (a test's own CA), time-outs
};

struct Services {
  CredentialStore& credentials;
  std::string store_dir;  // the application's data folder, where auth.json lives
  AccountSettings account;
};

}  // namespace kavro_desktop_lib

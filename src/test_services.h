// Where tests point the services that commands reach over the network: the
// sign-in server, the service API (share links and the page's assistant) and
// the update server, each a local HTTPS service on 127.0.0.1 trusted through
// a CA the test made. Only programs built with the test switch read it (the
// JSON file named by KAVRO_TEST_SERVICES; kavro-invoke, the test bridge and
// the WebKitGTK test host); the application never does, so nothing in a
// user's environment can send a sign-in or a token elsewhere.
//
//   {"caFile": "/tmp/t/ca.pem", "signInOrigin": "https://127.0.0.1:40001",
//    "serviceApiOrigin": "https://127.0.0.1:40002",
//    "updateEndpoint": "https://127.0.0.1:40003/kavro/latest.json",
//    "updatePublicKey": "<minisign public key>", "installRoot": "/tmp/t/kavro"}
//
// Every member is optional; an absent one leaves the configured value.
#pragma once

#include <optional>
#include <string>

#include "src/platform/app_config.h"
#include "src/services.h"
#include "src/update/updater.h"

namespace kavro_desktop_lib::test_services {

inline constexpr const char* kVariable = "KAVRO_TEST_SERVICES";

struct TestServices {
  std::optional<std::string> ca_file, sign_in_origin, service_api_origin, update_endpoint, update_public_key,
      install_root;
};

// Throws std::runtime_error naming what is wrong: an unknown member, a
// member that is not a text, an address that is not HTTPS on 127.0.0.1.
TestServices parse(const std::string& json_text);
// The file named by `path`, parsed; throws as `parse` does.
TestServices load(const std::string& path);

void apply(const TestServices& t, AccountSettings& account);
// The account settings as above; with a service API origin, the page is
// handed it too (the assistant and share lookups) and the page's policy lets
// it connect there.
void apply(const TestServices& t, platform::AppConfig& config);
void apply(const TestServices& t, update::Settings& updater);

}  // namespace kavro_desktop_lib::test_services

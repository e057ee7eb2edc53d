// The world of the account tests: a fake sign-in server and a fake service
// API over HTTPS on 127.0.0.1 (their CA made in the test), the recording
// opener, the in-memory credential store, a private store folder, and a
// dispatcher that runs the commands with them as the window would.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/auth_state.h"
#include "src/command_surface.h"
#include "src/platform/credential_store_fake.h"
#include "src/platform/linux_services.h"
#include "src/services.h"
#include "src/startup.h"
#include "src/util/worker_pool.h"
#include "tests/fake_system.h"
#include "tests/https_fake.h"
#include "tests/pdf_fixtures.h"

namespace kavro_test {

namespace fs = std::filesystem;

// A JSON Web Token whose claims are `claims` (header and signature are filler).
std::string jwt(const nlohmann::json& claims);

// A sign-in server that runs the authorization-code flow with PKCE for real:
// the authorization page redirects to the app with a fresh code, and the
// token endpoint checks the code, the redirect address and the verifier
// against the challenge before it issues tokens; refresh rotates both.
class FakeSignInServer {
 public:
  FakeSignInServer(const TestPki& pki, bool trusted = true);
  std::string origin() const { return https_.origin(); }

  // What a browser sent to `url` gets: the redirect's Location.
  std::string browse(const std::string& url, const std::string& ca_file);

  // The next token request is answered with this instead of the grant.
  void answer_next(Reply reply);
  void answer_next(std::function<Reply(const Exchange&)> answer);
  std::vector<Exchange> token_requests();

  // The tokens last issued.
  std::string access_token, refresh_token;
  nlohmann::json id_claims = {{"sub", "user-42"}, {"email", "ada@example.com"}, {"given_name", "Ada"},
                              {"family_name", "Lovelace"}, {"tenant_id", "acme"}};
  std::string last_code;

 private:
  Reply handle(const Exchange& ex);
  HttpsFake https_;
  std::mutex mutex_;
  std::function<Reply(const Exchange&)> next_;
  std::string challenge_, code_;
};

// One CA and certificate set per test program (making them is most of a
// world's cost).
const TestPki& shared_pki();

struct AccountWorld {
  TempDir dir;
  const TestPki& pki = shared_pki();
  FakeSignInServer sign_in{pki};
  HttpsFake api{pki.cert_file, pki.key_file, [](const Exchange&) { return Reply{404, "{}"}; }};
  RecordingApp app;
  kavro_desktop_lib::AuthState auth;
  kavro_desktop_lib::PendingFile pending;
  RecordingOpener opener;
  std::unique_ptr<kavro_desktop_lib::Printers> printers = kavro_desktop_lib::platform::cups_printers();
  ScriptedPrintDialog print_dialog;
  kavro_desktop_lib::SystemServices system{*printers, print_dialog, opener};
  kavro_desktop_lib::platform::MemoryCredentialStore credentials;
  std::string store_dir = dir.file("data/com.mervane.kavro");
  std::unique_ptr<kavro_desktop_lib::Services> services;
  kavro_desktop_lib::WorkerPool pool{2};
  std::unique_ptr<kavro_desktop_lib::commands::Dispatcher> dispatcher;

  AccountWorld();
  Answer call(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

  // A token stored directly, as an earlier sign-in left it.
  void store(const std::string& kind, const std::string& value);
  std::optional<std::string> stored(const std::string& kind);
  // auth.json as JSON (null when missing).
  nlohmann::json store_file();
  std::vector<std::pair<std::string, nlohmann::json>> events();
  // The addresses the opener was asked to open, in order.
  std::vector<std::string> opened();

  // start_login, then the browser's trip: the callback address.
  std::string begin_sign_in();
};

}  // namespace kavro_test

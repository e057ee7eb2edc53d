// kavro-invoke NAME ['JSON' | --bytes]: runs one command through the same
// dispatcher as the window and prints its answer on stdout (exit 0), or the
// error as JSON (exit 1). Events go to stderr, one JSON line each. NAME may
// also be the window's updater service, "updater.check" or
// "updater.download_and_install".
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "src/auth_state.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/opener.h"
#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/linux_services.h"
#include "src/platform/product_services.h"
#include "src/print_dialog.h"
#include "src/printers.h"
#include "src/startup.h"
#include "src/test_services.h"
#include "src/update/updater.h"
#include "src/util/json_decode.h"
#include "src/util/json_order.h"
#include "src/setup_hook.h"
#include "src/util/worker_pool.h"

namespace {

// A name or file name that is not UTF-8 must not cost the answer.
std::string json_text(const nlohmann::json& v) { return kavro_desktop_lib::json_order::dump(v); }

class StderrEvents : public kavro_desktop_lib::AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    std::cerr << json_text(nlohmann::json{{"event", event}, {"payload", payload}}) << std::endl;
  }

 private:
  std::mutex mutex_;
};

// The window's updater service, which is not a command: "updater.check"
// and "updater.download_and_install", answered like commands; progress goes
// to stderr as the window's "updater://progress" events.
bool is_updater_call(const std::string& name) {
  return name == "updater.check" || name == "updater.download_and_install";
}

int run_updater(const std::string& name, kavro_desktop_lib::update::Settings settings, StderrEvents& events) {
  kavro_desktop_lib::update::Updater updater(std::move(settings));
  nlohmann::json answer = nullptr;
  std::string failure;
  if (name == "updater.check") {
    auto found = updater.check();
    if (found)
      answer = found->to_json();
    else
      failure = found.error();
  } else {
    failure = updater.download_and_install(
        [&](const nlohmann::json& progress) { events.emit("updater://progress", progress); });
  }
  std::cout << json_text(failure.empty() ? answer : nlohmann::json(failure)) << std::endl;
  return failure.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavro_desktop_lib;
  if (argc >= 2 && std::string(argv[1]) == engine_pool::kEngineModeArg) return engine_pool::helper_main(argc, argv);
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kavro-invoke NAME ['JSON' | --bytes]\n";
    return 2;
  }
  commands::Payload payload = commands::Payload::of(nlohmann::json::object());
  if (argc == 3) {
    std::string arg = argv[2];
    if (arg == "--bytes") {
      payload = commands::Payload::bytes();
    } else {
      decode::ParseNotes notes;
      auto parsed = decode::parse_arguments(arg, notes);
      if (parsed.is_discarded()) {
        std::cerr << "kavro-invoke: the arguments are not valid JSON\n";
        return 2;
      }
      payload = commands::Payload::of(std::move(parsed), notes);
    }
  }

  // The same configuration as the window; a test build may point its
  // services at local ones.
  platform::AppConfig config =
      platform::parse_app_config(platform::embedded_app_json(), platform::embedded_permissions_json());
  update::Settings updater = platform::updater_settings(config);
#ifdef KAVRO_TEST_SERVICES
  if (const char* file = std::getenv(test_services::kVariable); file && *file) {
    try {
      auto local = test_services::load(file);
      test_services::apply(local, config.account);
      test_services::apply(local, updater);
    } catch (const std::exception& e) {
      std::cerr << "kavro-invoke: " << e.what() << "\n";
      return 2;
    }
  }
#endif

  StderrEvents events;
  if (is_updater_call(argv[1])) return run_updater(argv[1], std::move(updater), events);
  AuthState auth;
  PendingFile pending;
  run_setup_hook({argv[0]}, pending, LogStream::Stderr);
  engine_pool::install(engine_pool::settings_from_environment());
  // Started before anything below creates a thread: the helpers are then
  // copies of this process, ready while it sets up the rest.
  if (payload.value) engine_pool::start_helpers_for(argv[1]);
  // The same account services as the window: the Secret Service and the
  // application's data folder.
  platform::ProductServices account(config, platform::app_dirs(config.identifier));

  commands::Reply reply{false, nullptr};
  {
    WorkerPool pool;
    // No window here: the print dialog cannot be shown.
    auto printers = platform::cups_printers();
    auto opener = platform::gio_opener();
    NoPrintDialog dialog;
    SystemServices system{*printers, dialog, *opener};
    commands::Dispatcher dispatcher({events, auth, pending, system, &account.get()}, pool);
    reply = dispatcher.invoke_blocking(argv[1], std::move(payload));
  }
  engine_pool::uninstall();
  std::cout << json_text(reply.value) << std::endl;
  return reply.ok ? 0 : 1;
}

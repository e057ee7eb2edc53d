#include "src/platform/app_run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>

#include <gtk/gtk.h>

#include "src/auth_state.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/opener.h"
#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/app_window.h"
#include "src/platform/desktop_entry.h"
#include "src/platform/gtk_dialogs.h"
#include "src/platform/gtk_print_dialog.h"
#include "src/platform/linux_services.h"
#include "src/platform/product_services.h"
#include "src/platform/shell_services.h"
#include "src/platform/single_instance.h"
#include "src/printers.h"
#include "src/startup.h"
#include "src/update/install.h"
#include "src/update/updater.h"
#include "src/util/embedded_assets.h"
#include "src/util/logging.h"
#include "src/util/resource_dir.h"
#include "src/setup_hook.h"
#include "src/util/worker_pool.h"

namespace kavro_desktop_lib {

namespace {

using namespace platform;

// What the shell is built from: the configuration, the embedded page and the
// permission tables (inside the configuration).
struct AppContext {
  AppConfig config;
  AssetLookup assets;
  AppDirs dirs;
};

AppContext build_context() {
  AppContext ctx{parse_app_config(embedded_app_json(), embedded_permissions_json()), &assets::find, {}};
  if (!ctx.assets(ctx.config.page.entry))
    throw std::runtime_error("the embedded page has no " + ctx.config.page.entry);
  ctx.dirs = app_dirs(ctx.config.identifier);
  return ctx;
}

// Worker threads may be alive: end without running static destructors.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The context is built on a thread of its own with an 8 MiB stack.
AppContext build_context_on_large_stack() {
  struct Job {
    std::unique_ptr<AppContext> ctx;
    std::string error;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, +[](void* data) -> void* {
    auto* j = static_cast<Job*>(data);
    try {
      j->ctx = std::make_unique<AppContext>(build_context());
    } catch (const std::exception& e) {
      j->error = e.what();
    } catch (...) {
      j->error = "unknown failure";
    }
    return nullptr;
  }, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    end_process(101);
  }
  pthread_join(thread, nullptr);
  if (!job.ctx) {
    std::fprintf(stderr, "the generated context failed during creation: %s\n", job.error.c_str());
    end_process(101);
  }
  return std::move(*job.ctx);
}

[[noreturn]] void fatal_run_error(const std::string& why) {
  std::fprintf(stderr, "error while running Kavro: %s\n", why.c_str());
  if (std::getenv("KAVRO_SMOKE_TEST")) {
    std::printf("KAVRO_SMOKE_SKIP %s\n", why.c_str());
    end_process(77);
  }
  end_process(101);
}

std::string current_dir() {
  char buf[4096];
  return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// The window's engine helpers are kavro-engine from beside this executable:
// the same PDF code without GTK and WebKitGTK, whose libraries would make
// every helper start a tenth of a second slower. Where it is missing they
// are this executable in engine mode.
engine_pool::Settings engine_settings() {
  engine_pool::Settings s = engine_pool::settings_from_environment();
  if (auto dir = executable_dir()) {
    const std::string helper = *dir + "/kavro-engine";
    if (::access(helper.c_str(), X_OK) == 0) s.executable = helper;
  }
  return s;
}

}  // namespace

int run(int argc, char** argv, const RunOptions& run_options) {
  // Started by the application itself to answer PDF jobs: no window.
  if (argc >= 2 && std::strcmp(argv[1], engine_pool::kEngineModeArg) == 0) return engine_pool::helper_main(argc, argv);

  // 1. The builder's defaults: the process arguments as texts.
  const std::vector<std::string> args = single_instance::utf8_arguments(argc, argv);

  // 2. Managed state. Everything below lives until the process ends.
  auto* auth = new AuthState;
  auto* pending = new PendingFile;

  // 3. Shell services, registered in this order and initialised in it once the
  // context exists: shell open, dialogs, file system, key-value store, opener,
  // deep link, updater, single instance.
  struct Shell {
    std::unique_ptr<GtkDialogs> dialogs;
    std::unique_ptr<Opener> opener;
    std::unique_ptr<ShellServices> services;
    std::vector<std::string> start_urls;
    std::unique_ptr<single_instance::Instance> instance;
    std::unique_ptr<update::Updater> updater;
  };
  auto* shell = new Shell;
  auto* events = new WindowEvents;
  std::vector<std::pair<const char*, std::function<void(AppContext&)>>> services;
  services.emplace_back("shell", [](AppContext&) {});  // its pattern is configuration only
  services.emplace_back("dialog", [shell](AppContext&) { shell->dialogs = std::make_unique<GtkDialogs>(); });
  services.emplace_back("fs", [](AppContext&) {});  // the file scope lives in the shell services
  services.emplace_back("store", [](AppContext&) {});  // native only, nothing for the page
  services.emplace_back("opener", [shell](AppContext&) { shell->opener = gio_opener(); });
  services.emplace_back("deep-link", [shell, &args](AppContext&) {
    for (const auto& a : args)
      if (a.rfind("kavro://", 0) == 0) shell->start_urls.push_back(a);
  });
  services.emplace_back("updater", [shell, &run_options](AppContext& ctx) {
    update::Settings settings = updater_settings(ctx.config);
    if (run_options.test_services) test_services::apply(*run_options.test_services, settings);
    shell->updater = std::make_unique<update::Updater>(std::move(settings));
  });
  services.emplace_back("single-instance", [shell, events, &args](AppContext& ctx) {
    single_instance::Role role;
    shell->instance = single_instance::Instance::acquire(ctx.config.identifier, {args, current_dir()}, &role);
    if (role == single_instance::Role::HandedOver) end_process(0);
    if (shell->instance)
      shell->instance->listen([events](single_instance::Launch launch) {
        startup::handle_second_instance(single_instance::resolve_against_sender(launch), *events);
      });
  });

  // 4. The command handler; the setup hook runs when the loop starts.
  auto* pool = new WorkerPool;
  // Read-only PDF work runs in engine helpers of this process.
  engine_pool::install(engine_settings());
  // Two start now, while the window and its page load: opening a document
  // asks its information and its first page at once.
  engine_pool::shared()->start(2);

  // 5. The application context.
  auto* ctx = new AppContext(build_context_on_large_stack());
  if (run_options.test_services) test_services::apply(*run_options.test_services, ctx->config);

  // 6. Build the application and run its loop.
  for (auto& [name, init] : services) init(*ctx);
  auto* system = new SystemServices{*cups_printers().release(), *new GtkPrintDialog(&run_on_main_thread),
                                    *shell->opener};
  // The account commands' credential store, store folder and settings.
  auto* account = new ProductServices(ctx->config, ctx->dirs);
  auto* dispatcher = new commands::Dispatcher({*events, *auth, *pending, *system, &account->get()}, *pool);
  // The file named at launch: its information and its first page, as the
  // page asks for them when it opens a file in a new tab at the default zoom
  // (scale: zoom x 1.5), are worked out while the window and its page load.
  // The setup hook still makes it the pending file the page takes.
  if (auto path = startup::startup_pdf(args)) {
    dispatcher->answer_early("open_pdf", {{"path", *path}});
    dispatcher->answer_early("render_page", {{"path", *path}, {"pageIndex", 0}, {"options", {{"scale", 1.5}}}});
  }

  g_set_prgname(ctx->config.identifier.c_str());  // the window's class, matching the desktop entry
  g_set_application_name(ctx->config.product_name.c_str());
  GError* gtk_error = nullptr;
  int gtk_argc = 1;
  char* gtk_argv_storage[] = {argv[0], nullptr};
  char** gtk_argv = gtk_argv_storage;
  if (!gtk_init_with_args(&gtk_argc, &gtk_argv, nullptr, nullptr, nullptr, &gtk_error)) {
    std::string why = gtk_error ? gtk_error->message : "cannot open the display";
    if (gtk_error) g_error_free(gtk_error);
    fatal_run_error(why);
  }

  AppWindow::Options options;
  options.config = &ctx->config;
  options.dirs = ctx->dirs;
  options.assets = ctx->assets;
  options.dispatcher = dispatcher;
  options.smoke_test = std::getenv("KAVRO_SMOKE_TEST") != nullptr;
  options.automation = run_options.automation;
  auto* window = new AppWindow(std::move(options));
  shell->services = std::make_unique<ShellServices>(ctx->config, ctx->dirs, window, shell->dialogs.get(),
                                                    [pool](std::function<void()> f) { pool->post(std::move(f)); });
  shell->services->set_start_urls(shell->start_urls);
  shell->services->set_opener(shell->opener.get());
  shell->services->set_updater(shell->updater.get(),
                               [events](const std::string& name, const nlohmann::json& p) { events->emit(name, p); });
  window->set_shell(shell->services.get());
  std::string why;
  if (!window->build(&why)) fatal_run_error(why);
  shell->dialogs->set_parent(GTK_WINDOW(window->widget()));
  events->attach(window);

  struct Start {
    std::vector<std::string> args;
    PendingFile* pending;
    AppContext* ctx;
    AppWindow* window;
    WorkerPool* pool;
  };
  // First thing once the loop runs, ahead of whatever else is pending: the
  // page's load is the longest part of the start.
  g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
    std::unique_ptr<Start> s(static_cast<Start*>(data));
    run_setup_hook(s->args, *s->pending);
    // The load first: it starts the web process, whose launch is the
    // longest wait of the start, and the window is realised meanwhile.
    s->window->load_page();
    s->window->show();
    // On Linux a kavro:// URL reaches a running Kavro only as the argument of
    // a later launch, which the single-instance hand-over relays as
    // "deep-link"; there is no separate new-URL event to forward. The entry's
    // write (flushed to disk) and xdg-mime can wait: they leave the main
    // thread free for the page's first calls.
    const AppConfig& c = s->ctx->config;
    s->pool->post([name = c.product_name, id = c.identifier, schemes = c.deep_link_schemes,
                   data_home = s->ctx->dirs.data_home] { desktop_entry::register_schemes(name, id, schemes, data_home); });
    return G_SOURCE_REMOVE;
  }, new Start{args, pending, ctx, window, pool}, nullptr);

  gtk_main();

  // The window has closed: the process ends here, whatever is still running.
  shell->instance.reset();
  end_process(0);
}

}  // namespace kavro_desktop_lib

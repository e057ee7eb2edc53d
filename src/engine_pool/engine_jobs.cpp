#include "src/engine_pool/engine_jobs.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "engine/bindings.h"
#include "src/auth_state.h"
#include "src/engine_pool/engine_pool.h"
#include "src/path_guard.h"
#include "src/startup.h"
#include "src/system_services.h"
#include "src/util/at_once.h"
#include "src/util/resource_dir.h"

namespace kavro_desktop_lib::engine_pool {

using nlohmann::json;

namespace {

// The helper's end of the channel (placed there by Pool::spawn).
constexpr int kChannelFd = 3;

struct Ops {
  std::mutex mutex;
  std::map<std::string, HelperOp, std::less<>> ops;
  std::set<std::string, std::less<>> commands;
  std::map<std::string, unsigned, std::less<>> spread;  // helpers each uses
};

Ops& ops() {
  static Ops o;
  return o;
}

bool is_helper_command(std::string_view name) {
  std::lock_guard lock(ops().mutex);
  return ops().commands.count(name) > 0;
}

// Runs a whole command as the in-process path does; nothing it could emit or
// ask of the window exists here.
Frame run_command_op(const json& job) {
  const std::string name = job.value("name", "");
  const commands::CommandEntry* entry = commands::find_entry(name);
  const commands::CommandBody* body = entry ? commands::find_body(name) : nullptr;
  if (!entry || !body || !is_helper_command(name) || !job.contains("payload"))
    return error_frame(KavroError::pdf("operazione del motore sconosciuta: " + name));
  static NullAppHandle app;
  static AuthState auth;
  static PendingFile pending;
  auto reply = commands::run_command(*entry, *body, commands::Payload::of(job["payload"]),
                                     {app, auth, pending, no_system_services()});
  return Frame{json{{"ok", reply.ok}, {"value", std::move(reply.value)}}, {}};
}

Frame handle(const Frame& job, bool test_faults) {
  const std::string op = job.value.is_object() ? job.value.value("op", "") : "";
  if (op == "command") return run_command_op(job.value);
  if (test_faults && op == "test_sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(job.value.value("ms", 0)));
    return ok_frame(json("slept"));
  }
  if (test_faults && op == "test_crash") std::abort();
  // Any job over these bytes ends its helper, as a decoder that crashed on them would.
  if (test_faults && job.bytes.starts_with(kTestCrashBytes)) std::abort();
  HelperOp fn;
  {
    std::lock_guard lock(ops().mutex);
    auto it = ops().ops.find(op);
    if (it != ops().ops.end()) fn = it->second;
  }
  if (!fn) return error_frame(KavroError::pdf("operazione del motore sconosciuta: " + op));
  return fn(job.value, job.bytes);
}

}  // namespace

bool register_helper_op(std::string_view name, HelperOp op) {
  std::lock_guard lock(ops().mutex);
  ops().ops.emplace(std::string(name), std::move(op));
  return true;
}

bool register_helper_command(std::string_view name) {
  {
    std::lock_guard lock(ops().mutex);
    ops().commands.emplace(name);
  }
  return commands::register_command_route(name, run_command_in_helper);
}

bool register_helper_writer(std::string_view name) {
  return commands::register_file_writer(name) && register_helper_command(name);
}

Frame ok_frame(json value, std::string bytes) { return Frame{json{{"ok", true}, {"value", std::move(value)}}, std::move(bytes)}; }

Frame error_frame(const KavroError& error) { return Frame{json{{"ok", false}, {"value", error.to_json()}}, {}}; }

commands::Reply reply_of(const Frame& answer) {
  const json& v = answer.value;
  if (!v.is_object() || !v.contains("ok") || !v["ok"].is_boolean())
    return {false, KavroError::pdf(kHelperCrashedText).to_json()};
  return {v["ok"].get<bool>(), v.value("value", json())};
}

std::optional<Frame> run_job(const char* op, json args, std::string bytes) {
  Pool* pool = shared();
  if (!pool) return std::nullopt;
  args["op"] = op;
  auto answer = pool->run(Frame{std::move(args), std::move(bytes)});
  if (!answer.ok()) return error_frame(answer.error());
  return std::move(answer).value();
}

std::optional<commands::Reply> run_command_in_helper(const commands::CommandEntry& entry,
                                                     const commands::Payload& payload, const commands::Supplied&) {
  // The body answers the decoding error (a duplicate member is lost in
  // the JSON value a helper would get).
  if (!payload.value || payload.duplicate || !shared()) return std::nullopt;
  auto answer = run_job("command", json{{"name", entry.name}, {"payload", *payload.value}});
  if (!answer) return std::nullopt;
  return reply_of(*answer);
}

bool spread_jobs(uint32_t count, const SpreadJob& job, const SpreadDone& done, unsigned max_helpers) {
  Pool* pool = shared();
  if (!pool) return false;
  at_once::run(count, std::min(pool->settings().helpers, max_helpers), [&](uint32_t i) {
    HelperJob next = job(i);
    auto answer = run_job(next.op, std::move(next.args), std::move(next.bytes));
    Frame frame = answer ? std::move(*answer) : error_frame(KavroError::pdf(kHelperCrashedText));
    return done(i, frame);
  });
  return true;
}

KavroError error_of(const Frame& failed_answer) {
  const json& v = failed_answer.value.is_object() ? failed_answer.value.value("value", json()) : json();
  if (!v.is_object() || !v.contains("message") || !v["message"].is_string()) return KavroError::pdf(kHelperCrashedText);
  return KavroError::from_json(v);
}

bool register_spread_command(std::string_view name, unsigned helpers) {
  std::lock_guard lock(ops().mutex);
  ops().spread.emplace(std::string(name), std::max(helpers, 1u));
  return true;
}

void start_helpers_for(std::string_view name) {
  Pool* pool = shared();
  if (!pool) return;
  std::optional<unsigned> spread;
  {
    std::lock_guard lock(ops().mutex);
    if (auto it = ops().spread.find(name); it != ops().spread.end()) spread = it->second;
  }
  // A spreading command may have no route of its own: its body sends the jobs.
  if (!spread && !commands::find_route(name)) return;
  pool->start(spread ? std::min(*spread, pool->settings().helpers) : 1);
}

int helper_main(int argc, char** argv) {
  bool test_faults = false;
  auto job_limit = Settings{}.helper_job_limit();
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == kTestFaultsArg) test_faults = true;
    if (arg.rfind(kJobLimitArg, 0) == 0)
      job_limit = std::chrono::milliseconds(std::strtoll(argv[i] + std::strlen(kJobLimitArg), nullptr, 10));
  }
  return serve_jobs(test_faults, job_limit);
}

namespace {

// A page job allocates and frees the same large blocks page after page
// (PDFium's character lists, page bitmaps): with glibc's sliding defaults
// they are mapped, faulted in and given back each time, a fifth of a text
// export's CPU. Kept below these sizes they are reused; the helper's memory
// limit still bounds what it holds.
void keep_freed_memory() {
  constexpr int kMapAbove = 32 << 20, kTrimAbove = 64 << 20;
  ::mallopt(M_MMAP_THRESHOLD, kMapAbove);
  ::mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

// The helper's own watch: it ends the helper when a job runs past its limit
// or when the process that started it is gone (the parent-death signal
// already ends it then; this holds wherever that signal cannot).
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit) : limit_(limit), parent_(::getppid()) {
    std::thread([this] { watch(); }).detach();
  }
  void job_started() { deadline_.store((std::chrono::steady_clock::now() + limit_).time_since_epoch().count()); }
  void job_ended() { deadline_.store(0); }

 private:
  void watch() {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::getppid() != parent_) ::_exit(0);
      const auto deadline = deadline_.load();
      if (deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline) ::_exit(124);
    }
  }
  const std::chrono::milliseconds limit_;
  const pid_t parent_;
  std::atomic<std::chrono::steady_clock::rep> deadline_{0};
};

}  // namespace

int serve_jobs(bool test_faults, std::chrono::milliseconds job_limit) {
  ::signal(SIGPIPE, SIG_IGN);
  keep_freed_memory();
  // Lives as long as the process: its thread never ends before it.
  static Watchdog* watchdog = new Watchdog(job_limit);
  if (auto dir = resource_dir()) kavro_pdf_engine::bindings::set_extra_search_dirs({*dir});
  kavro_pdf_engine::bindings::pdfium();  // bound once, for every job
  for (;;) {
    Frame job;
    if (read_frame(kChannelFd, job) != ReadStatus::Ok) return 0;
    Frame answer;
    watchdog->job_started();
    try {
      answer = handle(job, test_faults);
    } catch (const std::bad_alloc&) {
      answer = error_frame(KavroError::pdf(kHelperOutOfMemoryText));
    } catch (const std::exception& e) {
      answer = error_frame(KavroError::pdf(std::string("Errore interno: ") + e.what()));
    }
    watchdog->job_ended();
    if (!write_frame(kChannelFd, answer)) return 0;
  }
}

}  // namespace kavro_desktop_lib::engine_pool

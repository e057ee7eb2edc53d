// Jobs of the engine helpers: the operations a helper answers (registered
// next to the code they run, like commands), the helper's main loop, and the
// application side that sends a job to the shared pool.
//
// Answers are frames {"ok": bool, "value": ...} (+ raw bytes): on failure the
// value is the error payload exactly as the in-process command answers it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/command_surface.h"
#include "src/engine_pool/frame_channel.h"

namespace kavro_desktop_lib::engine_pool {

// A helper operation: the job's JSON (with its "op") and raw bytes to the
// answer frame.
using HelperOp = std::function<Frame(const nlohmann::json& job, const std::string& bytes)>;
bool register_helper_op(std::string_view name, HelperOp op);

// The engine mode entry: answers jobs on fd 3 until the channel closes.
int helper_main(int argc, char** argv);
// The same loop, entered directly by a helper forked from the application.
// A job that runs past `job_limit` ends the helper, as does the end of the
// process that started it.
int serve_jobs(bool test_faults, std::chrono::milliseconds job_limit);

// As many helpers as the pool has.
inline constexpr unsigned kAllHelpers = ~0u;

// Starts, in the shared pool, the helpers command `name` will use: those its
// spread work asks for (routed or not), one for another routed command.
void start_helpers_for(std::string_view name);
// Marks a command whose work is spread over `helpers` helpers of the pool
// (at most as many as it has).
bool register_spread_command(std::string_view name, unsigned helpers = kAllHelpers);

Frame ok_frame(nlohmann::json value, std::string bytes = {});
Frame error_frame(const KavroError& error);
commands::Reply reply_of(const Frame& answer);

// Runs operation `op` with `args` (an object; "op" is added) in a helper of
// the shared pool. nullopt when no pool is installed; otherwise the helper's
// answer, a failed one carrying the error payload to answer as it is.
std::optional<Frame> run_job(const char* op, nlohmann::json args, std::string bytes = {});

// Runs the jobs of `count` items (pages) on the shared pool, as many at once
// as it has helpers, or `max_helpers` when fewer: `job(i)` gives item i's operation, arguments and bytes,
// `done(i, answer)` takes its answer as it comes (from several threads at
// once, each item once; a helper failure is an error frame). Once `done`
// answers false no new job is sent. False when no pool is installed.
struct HelperJob {
  const char* op;
  nlohmann::json args;
  std::string bytes;
};
using SpreadJob = std::function<HelperJob(uint32_t item)>;
using SpreadDone = std::function<bool(uint32_t item, Frame& answer)>;
bool spread_jobs(uint32_t count, const SpreadJob& job, const SpreadDone& done, unsigned max_helpers = kAllHelpers);

// The error a failed answer carries, for callers that keep KavroError
// values: the error as the helper answered it.
KavroError error_of(const Frame& failed_answer);

// The route of a command that runs whole in a helper: the helper decodes the
// arguments and runs the command's own body, so answers are the body's.
std::optional<commands::Reply> run_command_in_helper(const commands::CommandEntry& entry,
                                                     const commands::Payload& payload,
                                                     const commands::Supplied& supplied);
// Marks a command as one that helpers run whole (run_command_in_helper).
bool register_helper_command(std::string_view name);
// The same for a command that writes a user's file: also a file writer of
// the command surface (commands::register_file_writer).
bool register_helper_writer(std::string_view name);

}  // namespace kavro_desktop_lib::engine_pool

// Registers a helper operation next to its code.
#define KAVRO_HELPER_OP(name, ...)                                                   \
  [[maybe_unused]] static const bool kavro_helper_op_registered_##name =             \
      ::kavro_desktop_lib::engine_pool::register_helper_op(#name, __VA_ARGS__)
// A read-only command that runs whole in an engine helper when a pool is
// installed, in process otherwise.
#define KAVRO_HELPER_COMMAND(name)                                                   \
  [[maybe_unused]] static const bool kavro_helper_command_registered_##name =        \
      ::kavro_desktop_lib::engine_pool::register_helper_command(#name)
// A command that writes a PDF with PDFium's help and runs whole in an engine
// helper when a pool is installed, in process otherwise: one job per output
// file, one job at a time per file.
#define KAVRO_HELPER_WRITER(name)                                                    \
  [[maybe_unused]] static const bool kavro_helper_writer_registered_##name =         \
      ::kavro_desktop_lib::engine_pool::register_helper_writer(#name)
// A command whose work is spread over every helper of the pool.
#define KAVRO_SPREAD_ENGINE_COMMAND(name) KAVRO_SPREAD_ENGINE_COMMAND_ON(name, ::kavro_desktop_lib::engine_pool::kAllHelpers)
// The same over at most `helpers` helpers: work too small to repay starting
// more of them.
#define KAVRO_SPREAD_ENGINE_COMMAND_ON(name, helpers)                                \
  [[maybe_unused]] static const bool kavro_spread_command_registered_##name =        \
      ::kavro_desktop_lib::engine_pool::register_spread_command(#name, helpers)

// The command surface: the 51 command names with their argument keys, types
// and reading order; the strict argument decoder; the registry that bodies
// join next to their code; and the dispatcher that every transport (window,
// kavro-invoke, test bridge) shares.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/auth_state.h"
#include "src/services.h"
#include "src/system_services.h"
#include "src/util/app_handle.h"
#include "src/util/json_decode.h"
#include "src/util/result.h"

namespace kavro_desktop_lib {
class PendingFile;
inline namespace util {
class WorkerPool;
}
}

namespace kavro_desktop_lib::commands {

using nlohmann::json;

enum class ArgType {
  Text, OptText, U16, U32, OptU32, F32, OptF32, F64, OptBool,
  Opacity,  // an F32 from 0 to 1
  Secret,  // a text (password, token) whose value never appears in an error
  TextList, U32List, OptU32List, Any,
  Record,  // decoded by the record reader named in ArgDecl::record
};

struct ArgDecl {
  const char* key;
  ArgType type;
  const char* record = nullptr;
};

struct CommandEntry {
  const char* name;
  std::vector<ArgDecl> args;  // page arguments, in reading order
  bool synchronous = false;
};

// All 51 commands, in registration order.
const std::vector<CommandEntry>& command_table();
const CommandEntry* find_entry(std::string_view name);

// Parameters the native side supplies itself; the page never sends them.
struct Supplied {
  AppHandle& app;
  AuthState& auth_state;
  PendingFile& pending;
  SystemServices& system;
  const Services* services = nullptr;  // the account's; every transport supplies them

  // The account's services; their absence is a programming error (std::logic_error).
  const Services& require_services() const;
};

// Decoded page arguments. Getters name the key; asking for a key or type the
// table does not declare is a programming error (std::logic_error).
class Args {
 public:
  const std::string& text(std::string_view key) const;
  const std::optional<std::string>& opt_text(std::string_view key) const;
  uint16_t u16(std::string_view key) const;
  uint32_t u32(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  float f32(std::string_view key) const;
  std::optional<float> opt_f32(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  double f64(std::string_view key) const;
  const std::vector<std::string>& texts(std::string_view key) const;
  const std::vector<uint32_t>& u32s(std::string_view key) const;
  const std::optional<std::vector<uint32_t>>& opt_u32s(std::string_view key) const;
  const json& any(std::string_view key) const;
  template <class T>
  const T& record(std::string_view key) const {
    return std::any_cast<const T&>(get(key));
  }

  void put(std::string key, std::any value) { values_.emplace_back(std::move(key), std::move(value)); }

 private:
  const std::any& get(std::string_view key) const;
  std::vector<std::pair<std::string, std::any>> values_;
};

// A record reader: JSON value -> the record (in std::any); throws
// decode::DecodeError with the reader's text on a mismatch.
using RecordReader = std::function<std::any(const json&)>;
using CommandBody = std::function<Result<json>(const Args&, const Supplied&)>;

// Registration; both abort on a name the table does not know. Returns true so
// it can initialise a static.
bool register_command(std::string_view name, CommandBody body);
bool register_record_reader(std::string_view record, RecordReader reader);
const CommandBody* find_body(std::string_view name);
std::vector<std::string> registered_commands();

// The surface's own failures (answered as JSON strings, not KavroError).
std::string not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The arguments of one invocation: a JSON value or a raw byte payload.
struct Payload {
  std::optional<json> value;  // nullopt: raw bytes
  // A member the sender's text gave twice (the JSON value keeps only one):
  // the argument key it lies under, and its own name. Refused by decode_args.
  std::optional<std::pair<std::string, std::string>> duplicate;
  // The argument key under which the sender's text nested deeper than
  // decode::kMaxArgumentDepth (the value holds nothing below that depth).
  // Refused before the command runs anywhere.
  std::optional<std::string> too_deep;
  static Payload of(json v) { return Payload{std::move(v), std::nullopt, std::nullopt}; }
  static Payload bytes() { return Payload{std::nullopt, std::nullopt, std::nullopt}; }
  // The arguments as the transport read them: the notes of
  // decode::parse_arguments on the argument object.
  static Payload of(json v, const decode::ParseNotes& notes);
};

// The surface's refusal of a payload before any decoding: a member given
// twice, or arguments nested too deep; nullopt when neither.
std::optional<std::string> payload_refusal(std::string_view command, const Payload& payload);

// Decode per the table; the first failing key decides. nullopt + error text.
Result<Args> decode_args(const CommandEntry& entry, const Payload& payload, std::string* surface_error);

struct Reply {
  bool ok;
  json value;  // the result, or the error payload (KavroError object or surface string)
};
using ReplyFn = std::function<void(Reply)>;

class EarlyAnswers;

class Dispatcher {
 public:
  Dispatcher(Supplied supplied, WorkerPool& pool);
  ~Dispatcher();

  // The synchronous command answers before this returns; the others answer
  // from a worker thread (or from the early answer they take).
  void invoke(const std::string& name, Payload payload, ReplyFn reply);
  // Runs command `name` with `args` now, ahead of the call that the caller
  // knows will come, and keeps its answer for it (EarlyAnswers).
  void answer_early(const std::string& name, json args);
  // Waits for the answer (tests, kavro-invoke).
  Reply invoke_blocking(const std::string& name, Payload payload);

  const Supplied& supplied() const { return supplied_; }
  // For a transport whose services exist only after the dispatcher: call
  // before the first command.
  void attach_services(const Services* services) { supplied_.services = services; }

 private:
  void run(const std::string& name, Payload payload, ReplyFn reply);

  Supplied supplied_;
  WorkerPool& pool_;
  std::unique_ptr<EarlyAnswers> early_;
};

// What a command that runs out of memory answers instead of the library's
// "std::bad_alloc": the command's own heading ("Esportazione in testo
// fallita") and the cause in words.
std::string out_of_memory_text(std::string_view command);

// What command `command` answers for the exception being handled (call it
// inside a catch block): out_of_memory_text for an allocation failure, an
// internal error with the exception's text otherwise. The one answer every
// path gives for a throw, whichever thread the command's work ran on.
KavroError unexpected_failure(std::string_view command);

// Decode, run, and turn the outcome into a Reply. Never throws.
Reply run_command(const CommandEntry& entry, const CommandBody& body, const Payload& payload,
                  const Supplied& supplied);

// Another way to run a registered command (the engine helpers): it answers
// the Reply, or nullopt to let the body run in process. Answers must be those
// of the body.
using CommandRoute = std::function<std::optional<Reply>(const CommandEntry&, const Payload&, const Supplied&)>;
bool register_command_route(std::string_view name, CommandRoute route);
const CommandRoute* find_route(std::string_view name);

// Marks a command as one that reads and writes users' files: the dispatcher
// runs it holding every file its arguments name ("path", "paths",
// "outputPath"; engine_pool::FileWriteLock), read and write as one step.
bool register_file_writer(std::string_view name);
bool is_file_writer(std::string_view name);
// The files a writer's arguments name.
std::vector<std::string> files_of(const json& payload);

}  // namespace kavro_desktop_lib::commands

// Register a command body next to its code:
//   KAVRO_COMMAND(render_page, [](const Args& a, const Supplied&) -> Result<json> {...});
#define KAVRO_COMMAND(name, ...)                                                     \
  [[maybe_unused]] static const bool kavro_command_registered_##name =               \
      ::kavro_desktop_lib::commands::register_command(#name, __VA_ARGS__)
#define KAVRO_COMMAND_ROUTE(name, ...)                                               \
  [[maybe_unused]] static const bool kavro_route_registered_##name =                 \
      ::kavro_desktop_lib::commands::register_command_route(#name, __VA_ARGS__)
#define KAVRO_FILE_WRITER(name)                                                      \
  [[maybe_unused]] static const bool kavro_file_writer_registered_##name =           \
      ::kavro_desktop_lib::commands::register_file_writer(#name)
#define KAVRO_RECORD_READER(name, ...)                                               \
  [[maybe_unused]] static const bool kavro_record_registered_##name =                \
      ::kavro_desktop_lib::commands::register_record_reader(#name, __VA_ARGS__)

// The page's side of the wire, shared by the window and the test bridge.
//
// Page -> native: one JSON text per call,
//   {"cmd": NAME, "args": {...}}          a command (args may be omitted: {})
//   {"cmd": NAME, "bytes": true}          a command called with a raw-bytes payload
//   {"shell": SERVICE, "cmd": NAME, "args": {...}}   a shell service
// Native -> page: the answer is the JSON text {"ok":true,"value":V} or
// {"ok":false,"error":E}, E being the KavroError object or the surface's text.
// Events: window.__KAVRO_EVENT__(NAME, PAYLOAD) evaluated in the page.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "src/command_surface.h"

namespace kavro_desktop_lib::platform::ipc {

struct CommandCall {
  std::string name;
  commands::Payload payload;
};

struct ShellCall {
  std::string service, command;
  nlohmann::json args;
  // A member given twice inside `args` (the innermost name), which the
  // shell refuses as an argument error: neither value may be used.
  std::optional<std::string> duplicate;
};

struct Malformed {
  std::string reason;
};

using Request = std::variant<CommandCall, ShellCall, Malformed>;

// Messages larger than this are refused unread.
inline constexpr size_t kMaxMessageBytes = 64u << 20;

Request parse_request(const std::string& text);

std::string envelope(const commands::Reply& reply);

// The script that delivers one event to the page; safe for any payload.
std::string event_script(const std::string& name, const nlohmann::json& payload);

// The shell's own events.
inline constexpr const char* kFileDropEvent = "shell://file-drop";

}  // namespace kavro_desktop_lib::platform::ipc

#include "src/platform/ipc.h"

namespace kavro_desktop_lib::platform::ipc {

using nlohmann::json;

Request parse_request(const std::string& text) {
  if (text.size() > kMaxMessageBytes) return Malformed{"IPC message too large"};
  json msg = json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return Malformed{"IPC message is not a JSON object"};
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return Malformed{"IPC message without a `cmd` text"};
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = *a;

  if (auto shell = msg.find("shell"); shell != msg.end()) {
    if (!shell->is_string()) return Malformed{"IPC message with a `shell` that is not a text"};
    return ShellCall{shell->get<std::string>(), cmd->get<std::string>(), std::move(args)};
  }
  if (auto bytes = msg.find("bytes"); bytes != msg.end() && *bytes == true)
    return CommandCall{cmd->get<std::string>(), commands::Payload::bytes()};
  return CommandCall{cmd->get<std::string>(), commands::Payload::of(std::move(args))};
}

std::string envelope(const commands::Reply& reply) {
  json out = json::object();
  out["ok"] = reply.ok;
  out[reply.ok ? "value" : "error"] = reply.value;
  // Invalid UTF-8 in a value (a file name, say) must not lose the answer.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string event_script(const std::string& name, const json& payload) {
  // ASCII-only JSON is a valid JavaScript expression whatever the text holds.
  auto lit = [](const json& v) { return v.dump(-1, ' ', true, json::error_handler_t::replace); };
  return "(function(){var f=window.__KAVRO_EVENT__;if(typeof f==='function')f(" + lit(json(name)) + "," + lit(payload) +
         ");})();";
}

}  // namespace kavro_desktop_lib::platform::ipc

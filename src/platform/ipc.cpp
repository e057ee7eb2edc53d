#include "src/platform/ipc.h"

#include "src/util/json_decode.h"
#include "src/util/json_order.h"

namespace kavro_desktop_lib::platform::ipc {

using nlohmann::json;

Request parse_request(const std::string& text) {
  if (text.size() > kMaxMessageBytes) return Malformed{"IPC message too large"};
  // The message is one level above its arguments.
  decode::ParseNotes notes;
  json msg = decode::parse_arguments(text, notes, decode::kMaxArgumentDepth + 1);
  if (msg.is_discarded() || !msg.is_object()) return Malformed{"IPC message is not a JSON object"};
  // A member of the arguments given twice, or arguments nested too deep, is
  // the command's argument error; the same of the message itself leaves the
  // call unknown.
  const auto& duplicate = notes.duplicate_path;
  const auto& too_deep = notes.too_deep_path;
  decode::ParseNotes in_args;
  if (duplicate.size() >= 2 && duplicate.front() == "args") in_args.duplicate_path.assign(duplicate.begin() + 1, duplicate.end());
  else if (!duplicate.empty()) return Malformed{"IPC message gives the member `" + duplicate.back() + "` twice"};
  if (too_deep.size() >= 2 && too_deep.front() == "args") in_args.too_deep_path.assign(too_deep.begin() + 1, too_deep.end());
  else if (!too_deep.empty())
    return Malformed{"IPC message nested deeper than " + std::to_string(decode::kMaxArgumentDepth + 1) + " levels"};
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return Malformed{"IPC message without a `cmd` text"};
  json args = json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) args = *a;

  if (auto shell = msg.find("shell"); shell != msg.end()) {
    if (!shell->is_string()) return Malformed{"IPC message with a `shell` that is not a text"};
    if (!in_args.too_deep_path.empty())
      return Malformed{"IPC message nested deeper than " + std::to_string(decode::kMaxArgumentDepth + 1) + " levels"};
    std::optional<std::string> repeated;
    if (!in_args.duplicate_path.empty()) repeated = in_args.duplicate_path.back();
    return ShellCall{shell->get<std::string>(), cmd->get<std::string>(), std::move(args), std::move(repeated)};
  }
  if (auto bytes = msg.find("bytes"); bytes != msg.end() && *bytes == true)
    return CommandCall{cmd->get<std::string>(), commands::Payload::bytes()};
  return CommandCall{cmd->get<std::string>(), commands::Payload::of(std::move(args), in_args)};
}

std::string envelope(const commands::Reply& reply) {
  json out = json::object();
  out["ok"] = reply.ok;
  out[reply.ok ? "value" : "error"] = reply.value;
  // Invalid UTF-8 in a value (a file name, say) must not lose the answer.
  return json_order::dump(out);
}

std::string event_script(const std::string& name, const json& payload) {
  // ASCII-only JSON is a valid JavaScript expression whatever the text holds.
  auto lit = [](const json& v) { return json_order::dump(v, true); };
  return "(function(){var f=window.__KAVRO_EVENT__;if(typeof f==='function')f(" + lit(json(name)) + "," + lit(payload) +
         ");})();";
}

}  // namespace kavro_desktop_lib::platform::ipc

// The argument decoder of every registered command, and so the reader of
// every record type they take: the first byte picks the command, the rest
// is the JSON text of its arguments.
#include <nlohmann/json.hpp>

#include "src/command_surface.h"

namespace commands = kavro_desktop_lib::commands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = commands::registered_commands();
  if (size == 0 || names.empty()) return 0;
  const commands::CommandEntry* entry = commands::find_entry(names[data[0] % names.size()]);
  auto args = nlohmann::json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return 0;
  std::string surface_error;
  (void)commands::decode_args(*entry, commands::Payload::of(std::move(args)), &surface_error);
  return 0;
}

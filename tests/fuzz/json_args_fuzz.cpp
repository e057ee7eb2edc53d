// The argument decoder of every registered command, and so the reader of
// every record type they take: the first byte picks the command, the rest
// is the JSON text of its arguments, read as the transports read it (the
// depth limit and the duplicate check included).
#include <nlohmann/json.hpp>

#include "src/command_surface.h"
#include "src/util/json_decode.h"

namespace commands = kavro_desktop_lib::commands;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> names = commands::registered_commands();
  if (size == 0 || names.empty()) return 0;
  const commands::CommandEntry* entry = commands::find_entry(names[data[0] % names.size()]);
  kavro_desktop_lib::decode::ParseNotes notes;
  auto args = kavro_desktop_lib::decode::parse_arguments(
      std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), notes);
  if (args.is_discarded()) return 0;
  std::string surface_error;
  (void)commands::decode_args(*entry, commands::Payload::of(std::move(args), notes), &surface_error);
  return 0;
}

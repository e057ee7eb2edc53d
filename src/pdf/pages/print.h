// Printing and opening with the system: the list_printers, print_pdf,
// show_system_print_dialog and open_in_system commands. Jobs go to the print
// scheduler as one job with a copies option; a page subset is written by qpdf
// into a private temporary folder that is removed once the scheduler has the
// job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/system_services.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::print {

// More copies than this in one request are printed as this many.
inline constexpr uint32_t kMaxCopies = 999;

// The PrinterInfo record: {name, driver, port, is_default}.
nlohmann::json printer_json(const PrinterEntry& p);

Result<std::vector<PrinterEntry>> list_printers(Printers& printers);

// `pages`: 0-based indexes (a set; null prints the whole file); `printer`
// null prints one copy on the default destination.
Status print_pdf(Printers& printers, const std::string& path, const std::optional<std::vector<uint32_t>>& pages,
                 uint32_t copies, const std::optional<std::string>& printer);

// True when the user confirmed the dialog and the job was submitted.
Result<bool> show_system_print_dialog(SystemServices& system, const std::string& path, uint32_t total_pages);

// An http(s) address as sent, else an existing regular file by its
// canonical path, handed to the system's default handler.
Status open_in_system(Opener& opener, const std::string& path);

}  // namespace kavro_desktop_lib::pdf::print

// The print dialog on GTK: GtkPrintUnixDialog, offering the CUPS printers
// only, shown on the GTK thread while the calling worker waits.
#pragma once

#include <functional>

#include "src/print_dialog.h"

namespace kavro_desktop_lib::platform {

class GtkPrintDialog : public PrintDialog {
 public:
  // `on_gtk_thread` runs a function on the thread that runs GTK's loop.
  explicit GtkPrintDialog(std::function<void(std::function<void()>)> on_gtk_thread)
      : on_gtk_thread_(std::move(on_gtk_thread)) {}
  std::optional<PrintChoice> run(const std::string& title, uint32_t total_pages) override;

 private:
  std::function<void(std::function<void()>)> on_gtk_thread_;
};

// The 0-based pages of inclusive 0-based ranges below `limit`, ascending,
// each once; a range ending before its start is empty.
std::vector<uint32_t> pages_of_ranges(const std::vector<std::pair<int, int>>& ranges, uint32_t limit);

}  // namespace kavro_desktop_lib::platform

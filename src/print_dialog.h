// The system print dialog: the user picks a printer, the pages and the
// number of copies. The GTK implementation shows GtkPrintUnixDialog on the
// GTK thread; tests use a scripted fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro_desktop_lib {

struct PrintChoice {
  std::string printer;  // the destination's name
  uint32_t copies = 1;
  // 0-based page indexes of the chosen ranges, ascending; nullopt: all pages.
  std::optional<std::vector<uint32_t>> pages;
};

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;
  // Shows the dialog for a document of `total_pages` pages (named `title`)
  // and blocks until it closes. nullopt when it was not confirmed or could
  // not be shown. Called from a worker thread, never the GTK thread.
  virtual std::optional<PrintChoice> run(const std::string& title, uint32_t total_pages) = 0;
};

// A process without a display or GTK (kavro-invoke): the dialog cannot be
// shown, which counts as not confirmed.
class NoPrintDialog : public PrintDialog {
 public:
  std::optional<PrintChoice> run(const std::string&, uint32_t) override { return std::nullopt; }
};

}  // namespace kavro_desktop_lib

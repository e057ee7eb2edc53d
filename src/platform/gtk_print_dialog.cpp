#include "src/platform/gtk_print_dialog.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <memory>
#include <set>

#include "src/platform/glib_owned.h"

namespace kavro_desktop_lib::platform {

namespace {

// Shared by the waiting worker and the dialog: the dialog's handler data
// holds one reference and goes with the dialog, answering "no choice" if the
// dialog ended without a response.
struct Pending {
  uint32_t total_pages;
  std::promise<std::optional<PrintChoice>> answer;
  bool answered = false;

  void give(std::optional<PrintChoice> choice) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(choice));
  }
  ~Pending() { give(std::nullopt); }
};

// Ranges are clipped to the document as the page knows it (to the dialog's
// 16-bit page limit when it does not).
std::optional<PrintChoice> read_choice(GtkPrintUnixDialog* dialog, uint32_t total_pages) {
  GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog);
  if (!printer) return std::nullopt;
  PrintChoice choice;
  choice.printer = gtk_printer_get_name(printer);
  GObjectPtr<GtkPrintSettings> owned_settings(gtk_print_unix_dialog_get_settings(dialog));  // a new copy
  GtkPrintSettings* settings = owned_settings.get();
  int copies = gtk_print_settings_get_n_copies(settings);
  choice.copies = copies < 1 ? 1 : static_cast<uint32_t>(copies);
  if (gtk_print_settings_get_print_pages(settings) == GTK_PRINT_PAGES_RANGES) {
    int n = 0;
    Owned<GtkPageRange, g_free> ranges(gtk_print_settings_get_page_ranges(settings, &n));
    std::vector<std::pair<int, int>> list;
    for (int i = 0; i < n; ++i) list.emplace_back(ranges.get()[i].start, ranges.get()[i].end);
    choice.pages = pages_of_ranges(list, total_pages > 0 ? total_pages : 65535);
  }
  return choice;
}

void show(const std::string& title, uint32_t total_pages, std::shared_ptr<Pending> pending) {
  // Only the scheduler's printers: "print to file" and the like would not be
  // destinations a job can go to.
  static bool backends_chosen = false;
  if (!backends_chosen) {
    g_object_set(gtk_settings_get_default(), "gtk-print-backends", "cups", nullptr);
    backends_chosen = true;
  }
  GtkWidget* widget = gtk_print_unix_dialog_new(title.c_str(), nullptr);
  auto* dialog = GTK_PRINT_UNIX_DIALOG(widget);
  gtk_print_unix_dialog_set_manual_capabilities(
      dialog, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_GENERATE_PDF));
  gtk_print_unix_dialog_set_support_selection(dialog, FALSE);
  gtk_print_unix_dialog_set_has_selection(dialog, FALSE);
  gtk_print_unix_dialog_set_current_page(dialog, -1);
  GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
  gtk_print_settings_set_n_copies(settings.get(), 1);
  gtk_print_settings_set_print_pages(settings.get(), GTK_PRINT_PAGES_ALL);
  if (total_pages > 0) {
    // The range field starts out holding the whole document.
    GtkPageRange all{0, static_cast<int>(std::min<uint32_t>(total_pages, INT32_MAX) - 1)};
    gtk_print_settings_set_page_ranges(settings.get(), &all, 1);
  }
  gtk_print_unix_dialog_set_settings(dialog, settings.get());  // copies them

  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
        auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
        std::optional<PrintChoice> choice;
        if (response == GTK_RESPONSE_OK && !p->answered) choice = read_choice(GTK_PRINT_UNIX_DIALOG(d), p->total_pages);
        p->give(std::move(choice));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new std::shared_ptr<Pending>(std::move(pending)),
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); }, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(widget));
}

}  // namespace

std::vector<uint32_t> pages_of_ranges(const std::vector<std::pair<int, int>>& ranges, uint32_t limit) {
  std::set<uint32_t> pages;
  for (auto [start, end] : ranges) {
    int64_t first = start < 0 ? 0 : start;
    int64_t last = std::min<int64_t>(end, int64_t(limit) - 1);
    for (int64_t p = first; p <= last; ++p) pages.insert(static_cast<uint32_t>(p));
  }
  return {pages.begin(), pages.end()};
}

std::optional<PrintChoice> GtkPrintDialog::run(const std::string& title, uint32_t total_pages) {
  auto pending = std::make_shared<Pending>();
  pending->total_pages = total_pages;
  auto future = pending->answer.get_future();
  on_gtk_thread_([title, total_pages, pending = std::move(pending)]() mutable { show(title, total_pages, std::move(pending)); });
  return future.get();
}

}  // namespace kavro_desktop_lib::platform

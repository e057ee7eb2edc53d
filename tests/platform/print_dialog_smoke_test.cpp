// The real GtkPrintUnixDialog under the test display: shown on a GTK thread
// while a worker waits, answered by "pressing" its buttons from the GTK side.
// Confirming it prints through the private scheduler when there is one.
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/pdf/pages/print.h"
#include "src/platform/app_window.h"
#include "src/platform/gtk_print_dialog.h"
#include "src/platform/linux_services.h"
#include "src/printers.h"
#include "test_support.h"
#include "tests/fake_system.h"

namespace {

using namespace kavro_desktop_lib::platform;

class GtkThread {
 public:
  GtkThread() {
    std::promise<bool> started;
    auto ready = started.get_future();
    // GTK's printing would reach the session bus and start services (a
    // keyring under $HOME among them); the dialog needs none of them.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + scratch_.path("no-bus")).c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    thread_ = std::thread([&started] {
      bool ok = gtk_init_check(nullptr, nullptr);
      started.set_value(ok);
      if (ok) gtk_main();
    });
    ok_ = ready.get();
    if (!ok_) thread_.join();
  }
  ~GtkThread() {
    if (!ok_) return;
    run_on_main_thread([] { gtk_main_quit(); });
    thread_.join();
  }
  bool ok() const { return ok_; }

 private:
  kavro_test::Scratch scratch_;
  std::thread thread_;
  bool ok_ = false;
};

// On the GTK thread: waits for the print dialog, then answers it with
// `response` once `ready` says the dialog is ready for it.
struct Presser {
  int response;
  std::function<bool(GtkPrintUnixDialog*)> ready;
  int ticks = 0;
};

// A document of blank pages.
std::string blank_pdf(const std::string& path, int pages) {
  QPDF pdf;
  pdf.emptyPDF();
  for (int i = 0; i < pages; ++i)
    QPDFPageDocumentHelper(pdf).addPage(
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>")), false);
  QPDFWriter(pdf, path.c_str()).write();
  return path;
}

void press_when_ready(Presser* p) {
  run_on_main_thread([p] {
    g_timeout_add(100, +[](gpointer data) -> gboolean {
      auto* p = static_cast<Presser*>(data);
      GList* tops = gtk_window_list_toplevels();
      GtkPrintUnixDialog* dialog = nullptr;
      for (GList* l = tops; l; l = l->next)
        if (GTK_IS_PRINT_UNIX_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) dialog = GTK_PRINT_UNIX_DIALOG(l->data);
      g_list_free(tops);
      // Give up after a minute: answer whatever is there.
      if (!dialog || (!p->ready(dialog) && ++p->ticks < 600)) return G_SOURCE_CONTINUE;
      gtk_dialog_response(GTK_DIALOG(dialog), p->response);
      return G_SOURCE_REMOVE;
    }, p);
  });
}

TEST(PrintDialogSmoke, CancelAnswersNothing) {
  GtkThread gtk;
  if (!gtk.ok()) GTEST_SKIP() << "no display";
  GtkPrintDialog dialog(&run_on_main_thread);
  Presser p{GTK_RESPONSE_CANCEL, [](GtkPrintUnixDialog*) { return true; }};
  press_when_ready(&p);
  EXPECT_FALSE(dialog.run("doc.pdf", 3).has_value());
}

TEST(PrintDialogSmoke, ConfirmingPrintsOnTheSelectedPrinter) {
  GtkThread gtk;
  if (!gtk.ok()) GTEST_SKIP() << "no display";
  const char* printer = std::getenv("KAVRO_TEST_PRINTER");
  if (!printer || !*printer) GTEST_SKIP() << "no test print scheduler";
  std::string want = printer;
  // The scheduler's default printer is preselected once GTK has found it.
  Presser p{GTK_RESPONSE_OK, [want](GtkPrintUnixDialog* d) {
              GtkPrinter* selected = gtk_print_unix_dialog_get_selected_printer(d);
              return selected && want == gtk_printer_get_name(selected);
            }};
  kavro_test::Scratch scratch;
  std::string pdf = blank_pdf(scratch.path("smoke.pdf"), 2);
  auto printers = cups_printers();
  GtkPrintDialog dialog(&run_on_main_thread);
  kavro_test::RecordingOpener opener;
  kavro_desktop_lib::SystemServices system{*printers, dialog, opener};
  press_when_ready(&p);
  auto printed = kavro_desktop_lib::pdf::print::show_system_print_dialog(system, pdf, 2);
  ASSERT_TRUE(printed.ok()) << printed.error().message();
  EXPECT_TRUE(*printed);
}

}  // namespace

/*
 * Provides a set of services that decline what they are asked: the printers answer Unreachable,
 * the dialog counts as not confirmed and the opener gives a reason. Commands thus meet failures
 * they already handle and need no test for absent services.
 */
#include "src/system_services.h"

namespace kavro_desktop_lib {

namespace {

constexpr const char* kNone = "servizi di sistema non disponibili in questo processo";

class NoPrinters : public Printers {
 public:
  kavro_pdf_engine::Expected<std::vector<PrinterEntry>, PrintFailure> list() override { return unreachable(); }
  kavro_pdf_engine::Expected<int, PrintFailure> submit(const PrintRequest&) override { return unreachable(); }

 private:
  static PrintFailure unreachable() { return {PrintFailure::Kind::Unreachable, kNone}; }
};

class NoOpener : public Opener {
 protected:
  // A returned text means failure; nullopt would report a launch.
  std::optional<std::string> launch(const std::string&, bool) override { return kNone; }
};

}  // namespace

// SystemServices holds references, so the three services are built before it. As statics they last
// until the process exits, and callers share the one set.
SystemServices& no_system_services() {
  static NoPrinters printers;
  static NoPrintDialog dialog;
  static NoOpener opener;
  static SystemServices services{printers, dialog, opener};
  return services;
}

}  // namespace kavro_desktop_lib

// The CUPS client behind Printers. Every call opens its own connection to
// the scheduler, so a scheduler that stops or starts between calls is seen
// at once, and calls from several threads never share a connection.
#include <cups/cups.h>

#include <memory>
#include <string>

#include "src/platform/printers.h"

namespace kavro_desktop_lib::platform {

namespace {

using kavro_pdf_engine::Expected;

std::string last_status() {
  std::string status = ippErrorString(cupsLastError());
  const char* text = cupsLastErrorString();
  if (text && *text && status != text) status += ": " + std::string(text);
  return status;
}

struct Connection {
  http_t* http = nullptr;
  ~Connection() {
    if (http) httpClose(http);
  }
};

struct Dests {
  cups_dest_t* dests = nullptr;
  int count = 0;
  ~Dests() { cupsFreeDests(count, dests); }
};

// Connects and reads the destinations; a failure says which step failed.
std::optional<PrintFailure> load(Connection& c, Dests& d) {
  c.http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (!c.http) return PrintFailure{PrintFailure::Kind::Unreachable, last_status()};
  d.count = cupsGetDests2(c.http, &d.dests);
  ipp_status_t st = cupsLastError();
  // No queue at all answers "not found"; that is an empty list, not a failure.
  if (d.count == 0 && st > IPP_STATUS_OK_CONFLICTING && st != IPP_STATUS_ERROR_NOT_FOUND) {
    auto kind = st == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE ? PrintFailure::Kind::Unreachable : PrintFailure::Kind::Refused;
    return PrintFailure{kind, last_status()};
  }
  return std::nullopt;
}

std::string option(const cups_dest_t& d, const char* name) {
  const char* v = cupsGetOption(name, d.num_options, d.options);
  return v ? v : "";
}

class CupsPrinters : public Printers {
 public:
  Expected<std::vector<PrinterEntry>, PrintFailure> list() override {
    Connection c;
    Dests d;
    if (auto failure = load(c, d)) return *failure;
    std::vector<PrinterEntry> out;
    for (int i = 0; i < d.count; ++i) {
      const cups_dest_t& dest = d.dests[i];
      PrinterEntry e;
      e.name = dest.instance ? std::string(dest.name) + "/" + dest.instance : dest.name;
      e.driver = option(dest, "printer-make-and-model");
      e.port = option(dest, "device-uri");
      e.is_default = dest.is_default != 0;
      out.push_back(std::move(e));
    }
    return out;
  }

  Expected<int, PrintFailure> submit(const PrintRequest& r) override {
    Connection c;
    Dests d;
    if (auto failure = load(c, d)) return *failure;
    cups_dest_t* dest = nullptr;
    if (r.printer) {
      std::string name = *r.printer, instance;
      if (auto slash = name.find('/'); slash != std::string::npos) {
        instance = name.substr(slash + 1);
        name.resize(slash);
      }
      if (!name.empty()) dest = cupsGetDest(name.c_str(), instance.empty() ? nullptr : instance.c_str(), d.count, d.dests);
      if (!dest) return PrintFailure{PrintFailure::Kind::UnknownPrinter, *r.printer};
    } else {
      dest = cupsGetDest(nullptr, nullptr, d.count, d.dests);
      if (!dest) return PrintFailure{PrintFailure::Kind::NoDefault, "client-error-not-found"};
    }
    // The destination's own defaults (an instance's options), then ours.
    cups_option_t* options = nullptr;
    int num_options = 0;
    for (int i = 0; i < dest->num_options; ++i)
      num_options = cupsAddOption(dest->options[i].name, dest->options[i].value, num_options, &options);
    num_options = cupsAddOption("copies", std::to_string(r.copies < 1 ? 1 : r.copies).c_str(), num_options, &options);
    int job = cupsPrintFile2(c.http, dest->name, r.file.c_str(), r.title.c_str(), num_options, options);
    cupsFreeOptions(num_options, options);
    if (job <= 0) return PrintFailure{PrintFailure::Kind::Refused, last_status()};
    return job;
  }
};

}  // namespace

std::unique_ptr<Printers> cups_printers() { return std::make_unique<CupsPrinters>(); }

}  // namespace kavro_desktop_lib::platform

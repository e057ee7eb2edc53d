// The CUPS client behind Printers. Every call opens its own connection to
// the scheduler, so a scheduler that stops or starts between calls is seen
// at once, and calls from several threads never share a connection.
#include <cups/cups.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "src/system_libraries.h"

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

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The document, opened without waiting (a FIFO or device swapped in after the
// path check would hold the open or a read for good) and then required to be
// a regular file.
std::optional<std::string> open_document(const std::string& path, Fd& f) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (f.fd < 0) return path + ": " + std::strerror(errno);
  struct stat st;
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return path + ": not a regular file";
  ::fcntl(f.fd, F_SETFL, ::fcntl(f.fd, F_GETFL) & ~O_NONBLOCK);
  return std::nullopt;
}

// Create-Job, then the whole document in one Send-Document; the job is
// withdrawn when the document cannot be sent whole.
Expected<int, PrintFailure> send_job(http_t* http, const char* printer, int fd, const std::string& title,
                                     int num_options, cups_option_t* options) {
  int job = cupsCreateJob(http, printer, title.c_str(), num_options, options);
  if (job <= 0) return PrintFailure{PrintFailure::Kind::Refused, last_status()};
  bool sent = cupsStartDocument(http, printer, job, title.c_str(), CUPS_FORMAT_PDF, 1) == HTTP_STATUS_CONTINUE;
  char buf[65536];
  while (sent) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      sent = n == 0;
      break;
    }
    sent = cupsWriteRequestData(http, buf, static_cast<size_t>(n)) == HTTP_STATUS_CONTINUE;
  }
  ipp_status_t finished = cupsFinishDocument(http, printer);
  if (sent && finished <= IPP_STATUS_OK_CONFLICTING) return job;
  PrintFailure failure{PrintFailure::Kind::Refused, last_status()};
  cupsCancelJob2(http, printer, job, 0);
  return failure;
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
    // Copies of a document come out as whole sets (1 2 3, 1 2 3), not page
    // by page (1 1, 2 2, 3 3).
    num_options = cupsAddOption("multiple-document-handling", "separate-documents-collated-copies", num_options, &options);
    Fd document;
    if (auto why = open_document(r.file, document)) {
      cupsFreeOptions(num_options, options);
      return PrintFailure{PrintFailure::Kind::Unreadable, *why};
    }
    auto job = send_job(c.http, dest->name, document.fd, r.title, num_options, options);
    cupsFreeOptions(num_options, options);
    return job;
  }
};

}  // namespace

}  // namespace kavro_desktop_lib::platform

namespace kavro_desktop_lib::syslib {

std::unique_ptr<Printers> cups_printers() { return std::make_unique<platform::CupsPrinters>(); }

}  // namespace kavro_desktop_lib::syslib

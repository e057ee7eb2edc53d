// Printers and print jobs: the destinations the print scheduler knows and
// one job per print request. The Linux implementation speaks to CUPS through
// libcups (never a command line); tests run it against a private scheduler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"

namespace kavro_desktop_lib {

struct PrinterEntry {
  std::string name;    // the destination's name ("name/instance" for an instance)
  std::string driver;  // its make and model
  std::string port;    // its device URI
  bool is_default = false;
};

struct PrintFailure {
  enum class Kind {
    Unreachable,     // the scheduler cannot be reached
    Refused,         // the scheduler answered with an error
    UnknownPrinter,  // no destination of that name
    NoDefault,       // no printer named and no default destination
    Unreadable,      // the file to print cannot be opened here
  };
  Kind kind;
  std::string status;  // the scheduler's status text
};

struct PrintRequest {
  std::optional<std::string> printer;  // none: the default destination
  std::string file;                    // a complete PDF file
  std::string title;                   // the job's name
  uint32_t copies = 1;                 // at least 1; several are whole sets (collated)
};

class Printers {
 public:
  virtual ~Printers() = default;
  // The known destinations in the scheduler's order, the default one marked.
  virtual kavro_pdf_engine::Expected<std::vector<PrinterEntry>, PrintFailure> list() = 0;
  // Submits one job holding the whole file; answers once the scheduler has
  // the document (the file may then be removed), with the job's id. The
  // printer must be a known destination.
  virtual kavro_pdf_engine::Expected<int, PrintFailure> submit(const PrintRequest& request) = 0;
};

}  // namespace kavro_desktop_lib

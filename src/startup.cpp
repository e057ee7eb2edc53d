/*
 * Finds the first argument that looks like a PDF and passes it on only when validate_read_path
 * accepts it. At first launch the path waits in PendingFile until take_pending_file collects it; a
 * second launch sends it as an "open-file" event instead. Only that first candidate is checked:
 * when it is refused, later PDF arguments are not tried.
 */
#include "src/startup.h"

#include <algorithm>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib {

void PendingFile::store(std::string path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::string> PendingFile::take() {
  std::lock_guard lock(mutex_);
  // Reading and emptying happen under one lock, so two callers cannot both receive the same path.
  return std::exchange(path_, std::nullopt);
}

namespace startup {

namespace {

bool is_pdf_argument(const std::string& arg) {
  // The length test keeps `size() - 4` below from wrapping around. "Report.PDF" passes, "-x.pdf"
  // and "pdf" do not.
  if (arg.empty() || arg[0] == '-' || arg.size() < 4) return false;
  std::string tail = arg.substr(arg.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".pdf";
}

}  // namespace

std::optional<std::string> first_pdf_argument(const std::vector<std::string>& argv, bool skip_program) {
  // With `skip_program` the search starts at index 1 and leaves the program's own name out;
  // handle_second_instance passes false and has every element looked at.
  for (size_t i = skip_program ? 1 : 0; i < argv.size(); ++i)
    if (is_pdf_argument(argv[i])) return argv[i];
  return std::nullopt;
}

std::optional<std::string> startup_pdf(const std::vector<std::string>& argv) {
  auto candidate = first_pdf_argument(argv, true);
  if (!candidate) return std::nullopt;
  auto checked = path_guard::validate_read_path(*candidate);
  return checked.ok() ? std::optional<std::string>(*checked) : std::nullopt;
}

void adopt_startup_pdf(const std::vector<std::string>& argv, PendingFile& pending) {
  auto candidate = first_pdf_argument(argv, true);
  if (!candidate) return;
  auto checked = path_guard::validate_read_path(*candidate);
  if (checked.ok())
    pending.store(*checked);
  else
    logging::warn("kavro::deeplink", "rejected pdf argv at startup: {}", checked.error().display());
}

void handle_second_instance(const std::vector<std::string>& argv, AppHandle& app) {
  for (const auto& arg : argv) {
    if (arg.size() >= 8 && arg.compare(0, 8, "kavro://") == 0) {
      app.emit("deep-link", arg);
      break;
    }
  }
  // Independent of the link search above: one launch can send both events.
  if (auto candidate = first_pdf_argument(argv, false)) {
    auto checked = path_guard::validate_read_path(*candidate);
    if (checked.ok())
      app.emit("open-file", *checked);
    else
      logging::warn("kavro::deeplink", "rejected pdf argv: {}", checked.error().display());
  }
  // Reached even when nothing was sent or the path was refused, so a plain second launch still
  // brings the window forward.
  app.focus_main_window();
}

}  // namespace startup

namespace {

using commands::Args;
using commands::Supplied;

// Answers null when no path is pending, which includes each call after the one that took it.
KAVRO_COMMAND(take_pending_file, [](const Args&, const Supplied& s) -> Result<nlohmann::json> {
  auto path = s.pending.take();
  return path ? nlohmann::json(*path) : nlohmann::json(nullptr);
});

}  // namespace
}  // namespace kavro_desktop_lib

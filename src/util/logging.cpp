/*
 * Decides by target and level whether a log line is written, and sends those that pass to one
 * spdlog logger. init runs its body once: it joins KAVRO_LOG with the fixed directive, parses the
 * result and creates the logger. write calls init itself, so whichever comes first, an explicit
 * init or a write, settles the stream. The outcome is kept in one shared State.
 */
#include "src/util/logging.h"

#include <cstdlib>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace kavro_desktop_lib::inline util::logging {

namespace {

struct Directive {
  std::string target;  // empty: every target
  Level level;
};

std::optional<Level> parse_level(std::string_view s) {
  if (s == "trace") return Level::Trace;
  if (s == "debug") return Level::Debug;
  if (s == "info") return Level::Info;
  if (s == "warn") return Level::Warn;
  if (s == "error") return Level::Error;
  if (s == "off") return Level::Off;
  return std::nullopt;
}

// "warn, kavro::pdfium=debug" gives Warn for every target and Debug for that one; an item whose
// level is unknown, such as "a=loud", is skipped.
std::vector<Directive> parse_filter(std::string_view filter) {
  std::vector<Directive> out;
  size_t pos = 0;
  while (pos <= filter.size()) {
    size_t comma = filter.find(',', pos);
    std::string_view item = filter.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      size_t eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto lvl = parse_level(item)) out.push_back({"", *lvl});
        else out.push_back({std::string(item), Level::Trace});  // a bare target: everything
      } else if (auto lvl = parse_level(item.substr(eq + 1))) {
        out.push_back({std::string(item.substr(0, eq)), *lvl});
      }
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// The most specific (longest) matching directive decides; none: off.
bool allows(const std::vector<Directive>& ds, std::string_view target, Level level) {
  const Directive* best = nullptr;
  for (const auto& d : ds) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    // With >=, the later of two equally long matches wins, so the appended kavro=info prevails
    // over a kavro=debug from the environment, while kavro::pdfium=debug, being longer, still
    // decides for its own targets.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // Relies on Level being declared in rising order from Trace to Off.
  return best && best->level != Level::Off && level >= best->level;
}

struct State {
  std::once_flag once;
  std::vector<Directive> directives;
  std::shared_ptr<spdlog::logger> logger;
  // Atomic because stream_fd reads it without going through the once flag.
  std::atomic<int> fd{1};
};

State& state() {
  static State s;
  return s;
}

}  // namespace

void init(bool to_stderr) {
  std::call_once(state().once, [to_stderr] {
    const char* env = std::getenv("KAVRO_LOG");
    std::string filter = env ? env : "";
    if (!filter.empty()) filter += ",";
    filter += "kavro=info";
    state().directives = parse_filter(filter);
    state().fd = to_stderr ? 2 : 1;
    state().logger = to_stderr ? spdlog::stderr_logger_mt("kavro") : spdlog::stdout_logger_mt("kavro");
    state().logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %v", spdlog::pattern_time_type::utc);
    // The logger itself lets every level through, as allows has already chosen.
    state().logger->set_level(spdlog::level::trace);
    state().logger->flush_on(spdlog::level::trace);
  });
}

int stream_fd() { return state().fd.load(); }

bool filter_allows(std::string_view filter, std::string_view target, Level level) {
  return allows(parse_filter(filter), target, level);
}

void write(Level level, std::string_view target, const std::string& text) {
  init();
  if (!allows(state().directives, target, level)) return;
  // Trace falls to the last branch and is labelled debug.
  auto lvl = level == Level::Warn ? spdlog::level::warn
             : level == Level::Error ? spdlog::level::err
             : level == Level::Info  ? spdlog::level::info
                                     : spdlog::level::debug;
  state().logger->log(lvl, "{}: {}", target, text);
}

}  // namespace kavro_desktop_lib::util::logging

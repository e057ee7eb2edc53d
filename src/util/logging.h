// Log lines with targets and levels, filtered by KAVRO_LOG.
//
// Logging: text lines on standard output, each with a target ("kavro::pdfium")
// and a level, filtered by KAVRO_LOG directives ("target=level", comma
// separated, a bare level for every target) plus the fixed "kavro=info".
#pragma once

#include <string>
#include <string_view>

#include <spdlog/fmt/fmt.h>

namespace kavro_desktop_lib::inline util::logging {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// Install the filter from the environment; the first call decides where
// lines go (kavro-invoke keeps stdout for its answer).
void init(bool to_stderr = false);
// The descriptor lines go to (1 or 2; 1 before init), so that processes this
// one starts can log to the same stream.
int stream_fd();
// Parse a filter (exposed for tests): does `target` at `level` pass?
bool filter_allows(std::string_view filter, std::string_view target, Level level);
void write(Level level, std::string_view target, const std::string& text);

template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace kavro_desktop_lib::util::logging

// The app scheme on Linux: a desktop entry that names this executable as the
// handler of x-scheme-handler/kavro, installed in the user's applications
// folder and made the default with xdg-mime. A kavro:// URL then starts the
// executable with the URL as its argument, and the single-instance hand-over
// brings it to the running instance as "deep-link" (the deep-link service's
// new-URL relay and the second-launch handler are one path here).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kavro_desktop_lib::platform::desktop_entry {

// "com.mervane.kavro.desktop".
std::string file_name(const std::string& identifier);

// The entry's text for `exe` handling `schemes`.
std::string entry_text(const std::string& product_name, const std::string& exe, const std::vector<std::string>& schemes);

// An argument quoted for the Exec key (quoting rules, then string escapes).
std::string exec_quote(const std::string& arg);

// An executable named `name` in an absolute PATH folder (relative entries,
// the current folder among them, are never searched).
std::optional<std::string> find_program(const std::string& name);

// Write the entry into $XDG_DATA_HOME/applications (when it changed) and run
// `xdg-mime default` for each scheme without waiting. Best effort: failures
// are logged, a missing xdg-mime skips the registration.
void register_schemes(const std::string& product_name, const std::string& identifier,
                      const std::vector<std::string>& schemes, const std::string& data_home);

}  // namespace kavro_desktop_lib::platform::desktop_entry

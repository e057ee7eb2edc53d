// Opening web addresses and files with the system's default handler. The
// checks live here, shared by open_in_system and the page's opener and
// shell-open services: addresses only with the schemes http, https and
// mailto; files only when they exist and are regular files. The launch
// itself is the implementation's (GIO on Linux, a recording fake in tests).
#pragma once

#include <optional>
#include <string>

namespace kavro_desktop_lib {

class Opener {
 public:
  virtual ~Opener() = default;
  // nullopt when the system accepted the request, else the reason.
  std::optional<std::string> open_url(const std::string& url);
  std::optional<std::string> open_file(const std::string& path);
  // Opens the folder that holds an existing file or folder.
  std::optional<std::string> reveal(const std::string& path);

  // True for an address whose scheme is http, https or mailto (letter case
  // of the scheme ignored) and that holds no white space or control bytes.
  static bool allowed_url(const std::string& url);

 protected:
  // Hands `target` to the default handler, detached: an address, or an
  // absolute path of an existing file or folder when `is_path`.
  virtual std::optional<std::string> launch(const std::string& target, bool is_path) = 0;
};

}  // namespace kavro_desktop_lib

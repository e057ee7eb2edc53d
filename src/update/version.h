// Semantic versions as the updater compares them: MAJOR.MINOR.PATCH with an
// optional pre-release part ("1.2.0-beta.2" comes before "1.2.0"); build
// metadata after "+" must be well formed but does not order. A leading "v"
// is accepted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro_desktop_lib::update {

struct Version {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers, empty for a release

  static std::optional<Version> parse(std::string_view text);
};

// Negative, zero or positive as a sorts before, with or after b.
int compare(const Version& a, const Version& b);

}  // namespace kavro_desktop_lib::update

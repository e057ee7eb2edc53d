// What a package's signature says it is. The manifest that offers a package
// is not signed; the trusted comment of its minisign signature is, and the
// release tooling writes the package's name and version there
// ("file:<name> version:<version>"). Reading it binds the package to both,
// so an older package signed with the same key cannot be offered as a newer
// one, nor one package under another's name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/update/manifest.h"
#include "src/update/version.h"

namespace kavro_desktop_lib::update {

struct SignedRelease {
  std::optional<std::string> file, version;
};

// The `file:` and `version:` fields of a trusted comment; fields are
// separated by spaces or tabs, and others (minisign's own `timestamp:`) are
// ignored.
SignedRelease parse_trusted_comment(std::string_view comment);

// The last path segment of a package address, without query or fragment.
std::string package_file_name(std::string_view url);

// Empty when the signed release is the package the manifest offers and is
// newer than `running`; else which check failed.
std::string check_signed_release(std::string_view trusted_comment, const Manifest& offered, const Version& running,
                                 std::string_view running_text);

}  // namespace kavro_desktop_lib::update

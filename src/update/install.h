// Installing a verified update for the next start, without touching the
// running version: the package (a .tar.gz of the application folder, with
// the `kavro` program at its top) is unpacked into a staging folder beside
// the installed versions, then the `current` link is switched to it in one
// rename. Any failure leaves `current` as it was and removes the staging.
// A package holds only regular files and folders inside its own folder:
// one with a link (hard or symbolic), a device, a FIFO, an absolute name or
// a ".." is refused whole, before anything of it is written.
//
// Layout of an installation root:
//   <root>/versions/<version>/kavro ...   one folder per installed version
//   <root>/versions/<version>~<hex>/...   the same version installed again
//   <root>/current -> versions/<version>  what starts
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::update {

// The installation root the running program belongs to: the folder two up
// from the executable's folder when that is `<root>/versions/<name>` and
// `<root>/current` is a link. Nullopt for a build that was not installed so.
std::optional<std::string> installation_root_of(const std::string& executable_dir);

// The version `<root>/current` points at (`versions/<version>`, a unique
// "~" suffix dropped): the one that starts next, staged or running. Nullopt
// when the link is missing or names no such folder.
std::optional<std::string> staged_version(const std::string& root);

// What one package may unpack to: a small signed package must not fill the
// disk. Checked against each entry's size before it is written.
struct UnpackLimits {
  uint64_t max_bytes = uint64_t{1} << 30;  // the regular files' sizes together
  uint64_t max_entries = 10000;            // files, folders and links
};

// Empty on success, else why the installation failed.
std::string install_package(const std::string& root, std::string_view package, const std::string& version,
                            const UnpackLimits& limits = {});

}  // namespace kavro_desktop_lib::update

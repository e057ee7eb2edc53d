// The path guard: every path that reaches the native side from the page, the
// command line or a second launch becomes one canonical absolute path here,
// or is refused (KavroError::Pdf, Italian message) before any file is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/util/result.h"

namespace kavro_desktop_lib::path_guard {

// Canonical (realpath) form; a path that does not exist resolves through its
// existing parent folder. Refuses empty text, ".." segments, a final link.
Result<std::string> canonicalize_strict(std::string_view path);

// The zone text of a protected zone for reading, or nothing.
std::optional<std::string> denied_read_reason(std::string_view canonical);

// What a read of a name shown as a listing shows one that is not UTF-8
// answers: that file cannot be opened by its shown name.
inline constexpr const char* kUnreadableNameText = "Il nome del file non è leggibile: rinominalo per aprirlo";

// A file to read: refuses protected zones and anything that exists but is
// not a regular file (folders, FIFOs, devices, sockets), and a missing name
// that shows a name of its folder that is not UTF-8 (kUnreadableNameText).
Result<std::string> validate_read_path(std::string_view path);

// A folder to read (list_pdf_files): as above, but a folder is what is expected.
Result<std::string> validate_read_dir(std::string_view path);

// A path about to be written: its folder must exist; the write zones apply too.
Result<std::string> validate_write_path(std::string_view path);

}  // namespace kavro_desktop_lib::path_guard

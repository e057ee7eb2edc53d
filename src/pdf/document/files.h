// Files and folders as the page sees them: copying a file, the digest of its
// content, listing the PDF files of a folder, and the user's home folder.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::files {

struct FsEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  // False for a name that is not valid UTF-8: the path guard refuses such a
  // path, and the one shown (with U+FFFD) names no file, so the page shows
  // the entry as one to rename rather than as one it can open.
  bool openable = true;
  nlohmann::json to_json() const;
};

// Copies `path` over `output_path` (temporary file beside the target, fsync,
// rename), so a copy onto itself leaves the file whole; answers the
// canonical output path.
Result<std::string> copy_file(const std::string& path, const std::string& output_path);
// The SHA-256 of the file's bytes as lower-case hex, read through a bounded
// buffer: what tells a file replaced with the same size and time of change
// from the one it was.
Result<std::string> file_sha256(const std::string& path);
// The regular files (links followed) of a folder whose extension is "pdf" in
// any letter case, sorted by their lower-cased names; an empty list for a
// folder that does not exist, is a file or cannot be read.
Result<std::vector<FsEntry>> list_pdf_files(const std::string& dir_path);
// $HOME, else the password database's entry.
Result<std::string> get_home_dir();

// The names among `names` that something in the folder already has (a file,
// a folder or a link): what a tool writing those names there would replace,
// so the page can ask first. A folder that does not exist has none; a name
// that is not one plain component is an argument error.
Result<std::vector<std::string>> find_existing_files(const std::string& dir_path, const std::vector<std::string>& names);

}  // namespace kavro_desktop_lib::pdf::files

/*
 * Guards for a conversion's output path: one refuses a path naming the input file, the other a
 * path naming a folder, and both leave a path that does not exist yet alone.
 */
#include "src/pdf/convert/output_target.h"

#include <sys/stat.h>

namespace kavro_desktop_lib::pdf::convert {

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  // Device and inode together identify a file, so links are seen through.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Status refuse_output_is_input(const std::string& input, const std::string& output) {
  if (same_file(input, output)) return KavroError::pdf("Il file di destinazione coincide con il file di origine");
  return ok_status();
}

Status refuse_folder_output(const std::string& output) {
  struct stat st;
  if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return KavroError::pdf("Path non valido: è una cartella, non un file");
  return ok_status();
}

}  // namespace kavro_desktop_lib::pdf::convert

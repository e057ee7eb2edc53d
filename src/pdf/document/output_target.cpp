/*
 * Turns two questions about the output path into a Status.
 */
#include "src/pdf/document/output_target.h"

#include <sys/stat.h>

#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::convert {

Status refuse_output_is_input(const std::string& input, const std::string& output) {
  if (fs_util::same_file(input, output)) return KavroError::pdf("Il file di destinazione coincide con il file di origine");
  return ok_status();
}

Status refuse_folder_output(const std::string& output) {
  // A path that stat cannot read, such as one that does not exist yet, passes with ok.
  struct stat st;
  if (::stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return KavroError::pdf("Path non valido: è una cartella, non un file");
  return ok_status();
}

}  // namespace kavro_desktop_lib::pdf::convert

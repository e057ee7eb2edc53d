// Batch processing: one operation (rotate, compress, password, watermark,
// export_images) applied to each file of a list by calling the bodies of the
// commands that do it, the outputs named after the inputs in one folder.
// A file that fails does not stop the others; progress is reported per file
// with the event "batch-progress" (files finished, of all, and one at work).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/pdf/batch/batch_params.h"
#include "src/util/app_handle.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::batch {

// The entries written, one per input file in the order of `files`: the
// output file, or for "export_images" the folder of its page images.
// Outputs never replace an input of the batch nor each other: a name already
// taken in this run gets " (2)", " (3)", ... after the stem. When files fail
// the others are still done, and the answer is an error (the failure itself
// when every file failed alike, else one naming each failed file once) whose
// details list "written" (these entries, for the files that succeeded) and
// "failed" ({"file": as sent, "error": {kind, code, message}} per file).
// The files run `files_at_once` at a time (0: one per engine helper for image
// exports, one per core for the others), with the answer, outputs and
// failures of running them one after the other.
Result<std::vector<std::string>> batch_process(AppHandle& app, const std::vector<std::string>& files,
                                               const std::string& operation, const std::string& output_dir,
                                               const BatchParams& params, unsigned files_at_once = 0);

}  // namespace kavro_desktop_lib::pdf::batch

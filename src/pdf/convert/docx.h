// pdf_to_docx: the DOCX conversion, done by our converter program
// (pdf2docx-convert) run as a child process with the two paths. It writes
// the output through a temporary file and a rename, so an earlier file at
// the output path stays as it was when the conversion fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "src/util/child_process.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::convert {

inline constexpr std::chrono::minutes kDocxTimeLimit{10};

// pdf2docx-convert: <resources>/pdf2docx/, beside the executable, then $PATH.
std::optional<std::string> find_pdf2docx_converter();

// Runs `program` on the two canonical paths and reads its answer.
Status run_docx_converter(const std::string& program, const std::string& input, const std::string& output,
                          const child_process::Options& options);

// The command body.
Status pdf_to_docx(const std::string& path, const std::string& output_path);

}  // namespace kavro_desktop_lib::pdf::convert

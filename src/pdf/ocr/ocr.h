// OCR: ocr_pdf runs our OCR process (ocr-process) on a document, relays its
// JSON-lines progress to the page as "ocr-progress" and answers what it
// reports; ocr_check_tesseract says whether Tesseract is installed and which
// version. The OCR process writes its output through a temporary file and a
// rename, so the output may be the input and a failure loses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/util/app_handle.h"
#include "src/util/child_process.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::ocr {

// Where Tesseract can be had; named in the not-found message.
inline constexpr const char* kTesseractDownloadUrl = "https://tesseract-ocr.github.io/tessdoc/Installation.html";
// The OCR process is ended when it reports nothing for this long, or runs longer than the total.
inline constexpr std::chrono::minutes kOcrIdleLimit{10};
inline constexpr std::chrono::hours kOcrTimeLimit{6};
inline constexpr std::chrono::seconds kTesseractVersionLimit{30};

struct OcrProgress {
  uint64_t current_page = 0, total_pages = 0;
  std::string status;
  nlohmann::json to_json() const;
};

struct OcrResult {
  uint64_t pages_processed = 0;
  std::string output_path;
  nlohmann::json to_json() const;
};

// The trimmed language ("eng", "ita+eng"): 1 to 64 characters, parts of 3
// to 8 of a-z and "_" joined by "+". Refusal: "Lingua OCR non valida: {}"
// with the argument as given.
Result<std::string> validate_ocr_language(const std::string& language);

// ocr-process: <resources>/ocr/, beside the executable, then $PATH.
std::optional<std::string> find_ocr_process();

// Runs `program` with the OCR command line and reads its protocol.
Result<OcrResult> run_ocr_process(const std::string& program, const std::string& input, const std::string& output,
                                  const std::string& language, AppHandle& app, const child_process::Options& options);

// The command body.
Result<OcrResult> ocr_pdf(const std::string& path, const std::string& output_path, const std::string& language,
                          AppHandle& app);

// tesseract: <resources>/tesseract/, beside the executable, then $PATH.
std::optional<std::string> find_tesseract();
// Everything before the first LF (less a CR before it); nothing for "".
std::optional<std::string> first_line(std::string_view text);
// The command body: the first line of `tesseract --version`.
Result<std::string> ocr_check_tesseract();

}  // namespace kavro_desktop_lib::pdf::ocr

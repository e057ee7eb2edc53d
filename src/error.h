// KavroError: the one error type every command answers with. It reaches the
// page as {"code","kind","message"}; its display form is for log lines only.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/os_error.h"

namespace kavro_desktop_lib::error {

class KavroError {
 public:
  enum class Variant { Pdf, Ai, FileNotFound, InvalidPage, Auth, Io, Network, Coded };

  static KavroError pdf(std::string text) { return {Variant::Pdf, std::move(text)}; }
  static KavroError ai(std::string text) { return {Variant::Ai, std::move(text)}; }
  static KavroError file_not_found(std::string text) { return {Variant::FileNotFound, std::move(text)}; }
  static KavroError invalid_page(uint32_t page);
  static KavroError auth(std::string text) { return {Variant::Auth, std::move(text)}; }
  static KavroError io(std::string text) { return {Variant::Io, std::move(text)}; }
  static KavroError network(std::string text) { return {Variant::Network, std::move(text)}; }
  // A failure of the PDF engine: its text as a Pdf error; a page index
  // beyond the document is coded "invalid_page_index" and carries the page
  // asked for (counted from 1) and the page count, for the page's own text.
  static KavroError engine(const kavro_pdf_engine::PdfEngineError& e);
  // A page asked for beyond the document (`page` counted from 1), told by
  // `message`: coded "invalid_page_index" with the page and the page count.
  static KavroError page_past_end(std::string message, uint64_t page, uint64_t page_count);

  // Coded errors: `code` must be a string constant (it is never copied).
  static KavroError pdf_coded(const char* code, std::string message);
  static KavroError auth_coded(const char* code, std::string message);
  static KavroError ai_coded(const char* code, std::string message);

  // The error whose to_json() is `j` (as an engine helper answered it).
  static KavroError from_json(const nlohmann::json& j);

  // An operating-system failure, displayed as "<system text> (os error N)".
  static KavroError from_errno(int err);
  static KavroError from_error_code(const std::error_code& ec);

  Variant variant() const { return variant_; }
  const char* kind() const;
  const char* code() const;
  // The bare message: the carried text, the page number, or the coded message.
  std::string message() const;
  // The log form: "PDF error: ..." etc.; a coded error shows its message alone.
  std::string display() const;
  // {"kind","code","message"} and the details' members.
  nlohmann::json to_json() const;

  // Members the error carries to the page besides its kind, code and
  // message (a batch names the outputs it wrote and the files that failed);
  // `members` is an object.
  KavroError& with_details(nlohmann::json members) {
    details_ = std::move(members);
    return *this;
  }
  const nlohmann::json& details() const { return details_; }

 private:
  KavroError(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}
  KavroError(const char* kind, const char* code, std::string message)
      : variant_(Variant::Coded), text_(std::move(message)), kind_(kind), code_(code) {}

  Variant variant_;
  std::string text_;
  uint32_t page_ = 0;
  const char* kind_ = nullptr;
  const char* code_ = nullptr;
  nlohmann::json details_;
};

// "File o directory non esistente (os error 2)": the display text of an OS error.
inline std::string os_error_text(int err) { return kavro_pdf_engine::os_error_text(err); }

}  // namespace kavro_desktop_lib::error

namespace kavro_desktop_lib {
using error::KavroError;
}

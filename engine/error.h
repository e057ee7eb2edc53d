// The PDF engine's own error type, PdfEngineError, and the small Expected<T, E>
// that engine functions answer with. Commands carry an engine error into
// KavroError::Pdf through its display() text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace kavro_pdf_engine {

// A value or an error; engine functions never throw.
template <class T, class E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E err) : v_(std::in_place_index<1>, std::move(err)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  E& error() & { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }
  const E& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

struct Done {};

// An error of the PDFium layer: its text ("file is not a PDF or is damaged
// (PDFium error 3)", "cannot open /x.pdf: No such file ... (os error 2)").
struct PdfiumError {
  std::string text;
  // FPDF_GetLastError's code where a document failed to load, else 0.
  unsigned long load_error = 0;
};
template <class T>
using PdfiumResult = Expected<T, PdfiumError>;

namespace error {

class PdfEngineError {
 public:
  enum class Kind { Load, Write, InvalidPageIndex, InvalidRotation, RenderDimensions, Io };

  static PdfEngineError load(std::string text) { return PdfEngineError(Kind::Load, std::move(text)); }
  static PdfEngineError write(std::string text) { return PdfEngineError(Kind::Write, std::move(text)); }
  static PdfEngineError io(std::string text) { return PdfEngineError(Kind::Io, std::move(text)); }
  static PdfEngineError invalid_page_index(uint32_t index, uint32_t count);
  static PdfEngineError invalid_rotation(uint16_t rotation);
  static PdfEngineError render_dimensions(uint32_t width, uint32_t height, uint32_t max_side, uint64_t max_total);

  Kind kind() const { return kind_; }
  // For InvalidPageIndex: the page index asked for and the document's page count.
  uint32_t page_index() const { return static_cast<uint32_t>(a_); }
  uint32_t page_count() const { return static_cast<uint32_t>(b_); }
  // "PDF load error: ...", "Invalid page index 3 (document has 3 pages)", ...
  std::string display() const;

 private:
  PdfEngineError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
  uint64_t a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

}  // namespace error

using error::PdfEngineError;
template <class T>
using EngineResult = Expected<T, PdfEngineError>;

}  // namespace kavro_pdf_engine

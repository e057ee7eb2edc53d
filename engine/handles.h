// Owned PDFium handles: documents, pages, text pages, bitmaps and the form
// environment. Each class closes its handle in its destructor, on every path.
//
// Every method and destructor here takes the process-wide PDFium lock itself
// (it is re-entrant), so the classes can be used with or without a
// bindings::PdfiumGuard around them. Raw calls through api() need a guard.
//
// Lifetime rules PDFium imposes: a Page or TextPage must be destroyed before
// its Document; a TextPage before its Page. Declare them in that order (the
// document first) and C++ destroys them in the right one.
//
// Errors are the PDFium layer's texts (PdfiumResult<T> = Expected<T, PdfiumError>).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bindings.h"
#include "engine/error.h"

namespace kavro_pdf_engine {

using bindings::Pdfium;
using namespace kavro_pdf_engine::pdfium_api;

class Page;

class Document {
 public:
  // Opens `path` and lets PDFium read it lazily through custom file access
  // (FPDF_LoadCustomDocument); the file stays open while the document lives,
  // so replace it only after the document is closed.
  static PdfiumResult<Document> open_file(const Pdfium& api, const std::string& path,
                                          const char* password = nullptr);
  // Loads from bytes that the document keeps (FPDF_LoadMemDocument64): use it
  // when the output may be the input file.
  static PdfiumResult<Document> open_memory(const Pdfium& api, std::string bytes, const char* password = nullptr);
  // A new empty document (FPDF_CreateNewDocument).
  static PdfiumResult<Document> create_new(const Pdfium& api);

  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();

  FPDF_DOCUMENT get() const { return doc_; }
  const Pdfium& api() const { return *api_; }

  int page_count() const;
  // The page at `index`; an index outside the document is PDFium's error.
  PdfiumResult<Page> load_page(int index) const;

  // Copies the source pages `indices` (in that order) so that the first lands
  // at position `at` of this document (FPDF_ImportPagesByIndex).
  PdfiumResult<Done> import_pages(const Document& src, const std::vector<int>& indices, int at);

  enum class Version { Keep, Default };
  // A full copy of the document (never incremental) in memory. With
  // Version::Keep the file's own version is kept when it has one
  // (FPDF_SaveWithVersion), otherwise FPDF_SaveAsCopy.
  PdfiumResult<std::string> save_copy(FPDF_DWORD flags = 0, Version version = Version::Default) const;

  // True when the document has an interactive form (FPDF_GetFormType).
  bool has_form() const;
  // The document's form environment, created on first use (null when the
  // document has no form or PDFium refuses one); closed with the document.
  FPDF_FORMHANDLE form_handle() const;

 private:
  struct Source;
  struct Form;
  Document(const Pdfium& api, FPDF_DOCUMENT doc, std::unique_ptr<Source> src);
  void close();

  const Pdfium* api_ = nullptr;
  FPDF_DOCUMENT doc_ = nullptr;
  std::unique_ptr<Source> src_;
  mutable std::unique_ptr<Form> form_;
};

class Page {
 public:
  Page(Page&& other) noexcept;
  Page& operator=(Page&&) = delete;
  Page(const Page&) = delete;
  ~Page();

  FPDF_PAGE get() const { return page_; }
  const Pdfium& api() const { return *api_; }
  int index() const { return index_; }
  // Size in points as PDFium reports it (rotation applied).
  float width() const;
  float height() const;
  // Tells the document's form environment about the page (FORM_OnAfterLoadPage),
  // so that FPDF_FFLDraw can draw its fields; undone when the page closes.
  void attach_form(FPDF_FORMHANDLE form);

 private:
  friend class Document;
  Page(const Pdfium& api, FPDF_PAGE page, int index) : api_(&api), page_(page), index_(index) {}
  const Pdfium* api_;
  FPDF_PAGE page_;
  int index_;
  FPDF_FORMHANDLE form_ = nullptr;
};

class TextPage {
 public:
  static PdfiumResult<TextPage> load(const Page& page);
  TextPage(TextPage&& other) noexcept;
  TextPage& operator=(TextPage&&) = delete;
  TextPage(const TextPage&) = delete;
  ~TextPage();

  FPDF_TEXTPAGE get() const { return text_; }

 private:
  TextPage(const Pdfium& api, FPDF_TEXTPAGE t) : api_(&api), text_(t) {}
  const Pdfium* api_;
  FPDF_TEXTPAGE text_;
};

class Bitmap {
 public:
  // A bitmap of `format` (FPDFBitmap_BGRA...) over memory PDFium allocates,
  // or over `external` (stride bytes per row) that the caller keeps alive.
  static PdfiumResult<Bitmap> create(const Pdfium& api, int width, int height, int format = FPDFBitmap_BGRA,
                                     void* external = nullptr, int stride = 0);
  // Adopts a bitmap PDFium returned (FPDFImageObj_GetBitmap and the like).
  static Bitmap adopt(const Pdfium& api, FPDF_BITMAP bitmap) { return Bitmap(api, bitmap); }
  Bitmap(Bitmap&& other) noexcept;
  Bitmap& operator=(Bitmap&&) = delete;
  Bitmap(const Bitmap&) = delete;
  ~Bitmap();

  FPDF_BITMAP get() const { return bitmap_; }
  int width() const;
  int height() const;
  int stride() const;
  int format() const;
  uint8_t* buffer() const;

 private:
  Bitmap(const Pdfium& api, FPDF_BITMAP b) : api_(&api), bitmap_(b) {}
  const Pdfium* api_;
  FPDF_BITMAP bitmap_;
};

// UTF-16LE code units (as PDFium passes text) to UTF-8; nullopt on an
// unpaired surrogate. Trailing NULs are dropped.
std::optional<std::string> utf16le_to_utf8(const std::u16string& units);
std::optional<std::string> utf16le_bytes_to_utf8(const std::string& bytes);
// UTF-8 to NUL-terminated UTF-16 code units for FPDF_WIDESTRING arguments.
std::u16string utf8_to_utf16(const std::string& text);

}  // namespace kavro_pdf_engine

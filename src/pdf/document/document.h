// Documents as wholes: the open_pdf and get_bookmarks commands, blank
// documents and compression, and the object-model loaders that every qpdf
// rewrite starts from.
//
// Object-model loading (qpdf). Two loaders, both reading the whole file into
// memory first (QPDF::processMemoryFile), so the caller may write its output
// over the input afterwards and nothing keeps the file open:
//   - load_qpdf: a direct load. qpdf's own recovery of damaged
//     cross-reference tables is on; no PDFium involvement. Used by the page
//     edits, compression, watermarks and redaction.
//   - load_lopdf_robust: load_qpdf, and when that fails, PDFium opens the file,
//     writes a normalised full copy into a private temporary file, and that
//     copy is loaded instead. Used by the text-edit fallback, annotation
//     flattening and signing. Its error texts say which step failed.
// Warnings qpdf prints while loading are suppressed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bindings.h"
#include "engine/document_info.h"
#include "engine/handles.h"
#include "src/util/fs_util.h"
#include "src/util/result.h"

class QPDF;

namespace kavro_desktop_lib::pdf::document {

// The process-wide PDFium instance, or the coded error "pdfium_unavailable"
// "PDFium non disponibile" that commands answer without it.
Result<const kavro_pdf_engine::bindings::Pdfium*> require_pdfium();

// Whether the file has a PDF header ("%PDF-") within its first KiB, where
// readers look for it; a file without one is not a PDF, whatever follows.
bool has_pdf_header(const std::string& path);
// The answer for such a file: "Il file non è un PDF: {path}" (not_a_pdf).
KavroError not_a_pdf(const std::string& path);
// The answer for a document without pages: "Il documento non contiene
// pagine: {path}" (document_empty). open_pdf gives it for any such document;
// the writers for one whose catalog names no page tree.
KavroError no_pages(const std::string& path);
bool is_no_pages(const KavroError& error);
// Whether the catalog names a page tree at all (qpdf throws on walking a
// null or missing one).
bool has_page_tree(QPDF& pdf);

// Loads `path` into qpdf from memory (no password). The error text is qpdf's
// (or the operating system's for a file that cannot be read), as
// KavroError::Pdf; a catalog without a page tree is no_pages.
Result<std::unique_ptr<QPDF>> load_qpdf(const std::string& path);
// Loads `path` into qpdf reading from the open file as qpdf asks for its
// objects: memory holds what the edit parses, never the file. Only for an
// input that no output of the same job replaces (load_qpdf_to_write).
Result<std::unique_ptr<QPDF>> load_qpdf_lazily(const std::string& path);
// The loader for a job that writes `output` from `input`: from memory when
// the output is the input (by name or as another name of the same file),
// lazily otherwise.
Result<std::unique_ptr<QPDF>> load_qpdf_to_write(const std::string& input, const std::string& output);
// The same from bytes already read; `description` names the source in qpdf's
// error texts.
Result<std::unique_ptr<QPDF>> load_qpdf_bytes(std::string bytes, const std::string& description);

// load_qpdf with the PDFium repair path. `path` is already checked and
// canonical. The document is fully in memory; the temporary copy (named
// kavro_lopdf_repair_<random>.pdf in the system temporary folder, mode 0600)
// is removed before this returns, on every path.
Result<std::unique_ptr<QPDF>> load_lopdf_robust(const std::string& path);

// `data` Flate-compressed at the best level (qpdf's own level is process-wide
// state); nothing when zlib fails.
std::optional<std::string> flate_best(const std::string& data);

// The document-information texts PDFium reads from `doc` (key without the
// slash, text), the empty ones left out.
using InfoTexts = std::vector<std::pair<std::string, std::string>>;
InfoTexts document_info_texts(const kavro_pdf_engine::Document& doc);

// PDFium's full copy of a document it had to repair can name an /Info object
// that it never writes (readers then report a broken file and the title and
// author are gone). Such a copy gets an /Info made of `texts` (none: the
// reference goes); any other copy comes back as it is.
Result<std::string> mend_document_info(std::string bytes, const InfoTexts& texts);

// The whole document written by qpdf into memory (for small documents made
// here; a user's document is written with save_qpdf), with at least
// `min_version` in its header when given; the error text is qpdf's.
Result<std::string> write_qpdf_bytes(QPDF& pdf, bool compress_streams = false, const char* min_version = nullptr);

// Saves a qpdf document in full to `output_path`, replacing it atomically:
// qpdf writes into the temporary file beside it as it goes (the output is
// never held in memory), then `verify` checks it, fsync and rename. The
// error text is the operating system's, qpdf's or the check's. The file is
// never more open than `most_open` (fs_util::permission_limit of the
// sources).
Status save_qpdf(QPDF& pdf, const std::string& output_path, bool compress_streams, mode_t most_open,
                 const fs_util::Verify& verify);

// open_pdf's answer.
struct PdfInfo {
  uint32_t page_count = 0;
  std::optional<std::string> title, author, subject;
  uint64_t file_size = 0;
  // The file's modification time (milliseconds since the epoch): with the
  // size, the identity by which the page finds its annotation drafts again
  // after a restart.
  int64_t modified_ms = 0;
  nlohmann::json to_json() const;
};

// What is known of a document before it is shown: its PdfInfo and, when no
// reader accepts the file, why (a coded pdf error: "password_required",
// "not_a_pdf", "damaged_pdf", "document_empty"; or the system's read error).
struct OpenedPdf {
  PdfInfo info;
  std::optional<KavroError> unreadable;
};

// Reads the document information (PDFium, then qpdf, then page_count 0).
// Errors: the path guard's, FileNotFound.
Result<OpenedPdf> read_pdf_info(const std::string& path);

// The batch's view of open_pdf: never fails once the file exists; a file no
// reader accepts has page_count 0. Errors: the path guard's, FileNotFound.
Result<PdfInfo> open_pdf(const std::string& path);
// read_pdf_info, read in an engine helper when a pool is installed.
Result<OpenedPdf> read_pdf_info_in_helper(const std::string& path);

// An outline item with its descendants, as get_bookmarks answers it.
using BookmarkNode = kavro_pdf_engine::document_info::OutlineItem;
nlohmann::json bookmark_json(const BookmarkNode& node);

// The document outline as a tree (get_bookmarks).
Result<std::vector<BookmarkNode>> get_bookmarks(const std::string& path);

// A one-page blank A4 document titled `title` (create_blank_pdf); answers the
// canonical output path.
Result<std::string> create_blank_pdf(const std::string& output_path, const std::string& title);

// The body of compress_pdf: Flate-compresses every unfiltered stream that
// gets more than 19 bytes shorter, saves in full; answers the bytes saved
// (0 when the output is not smaller).
Result<uint64_t> compress_pdf(const std::string& path, const std::string& output_path);

// The blank A4 page (points).
inline constexpr double kA4Width = 595.2756;
inline constexpr double kA4Height = 841.8898;

}  // namespace kavro_desktop_lib::pdf::document

/*
 * Opens documents for reading and editing, reports their properties and outline, and writes blank
 * or compressed ones. PDFium is asked first for what a document shows, qpdf supplies the object
 * model that edits work on, and each stands in where the other finds no pages or fails to load.
 * The qpdf loaders meet in load_source, which refuses a document without a page tree. Writers
 * check both paths, load, change the objects and then replace the output in one step, so a failure
 * before that leaves the old file in place. The commands at the end wrap these functions for the
 * caller.
 */
#include "src/pdf/document/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <variant>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/document_info.h"
#include "engine/handles.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/page_tree_counts.h"
#include "src/pdf/document/qpdf_file_io.h"
#include "src/pdf/document/signature_values.h"
#include "src/util/fs_util.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::document {

namespace engine = kavro_pdf_engine;
using nlohmann::json;

namespace {

constexpr const char* kLogTarget = "kavro_desktop_lib::pdf::document";

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::optional<uint64_t> file_size_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace

// A PDF header ("%PDF-") within the first KiB, where readers look for it.
bool has_pdf_header(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging when the path names a pipe with no writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char head[1024];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A failed or empty read counts as no header.
  return n > 0 && std::string_view(head, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
}

KavroError not_a_pdf(const std::string& path) { return KavroError::pdf_coded("not_a_pdf", "Il file non è un PDF: " + path); }

KavroError no_pages(const std::string& path) {
  return KavroError::pdf_coded("document_empty", "Il documento non contiene pagine: " + path);
}

// Compares the code set by no_pages. read_pdf_info and load_lopdf_robust use it to tell "no pages"
// from real damage, so the two strings must stay equal.
bool is_no_pages(const KavroError& e) { return std::strcmp(e.code(), "document_empty") == 0; }

// A missing /Pages reads as null in qpdf and fails the dictionary test like one of the wrong type.
bool has_page_tree(QPDF& pdf) {
  QPDFObjectHandle root = pdf.getRoot();
  return root.isDictionary() && root.getKey("/Pages").isDictionary();
}

namespace {

// Reads the whole file into a qpdf Buffer (no second copy). A file without
// a PDF header where readers look for it is not read at all: whatever
// follows (a PDF after gigabytes of zeros) it is not a PDF, as PDFium and
// open_pdf answer too.
Result<std::shared_ptr<InputSource>> read_source(const std::string& path) {
  // Opening comes first so that a missing or unreadable file gives the system's error;
  // has_pdf_header alone would make it look like a file that is not a PDF.
  auto in = fs_util::open_input(path);
  if (!in.ok()) return KavroError::pdf(in.error().message());
  if (!has_pdf_header(path)) return not_a_pdf(path);
  // Owned by hand until the BufferInputSource below takes it over (its last argument), hence the
  // delete on the error path.
  auto* buf = new Buffer(static_cast<size_t>(in->size()));
  size_t done = 0;
  while (done < buf->getSize()) {
    ssize_t n = ::read(in->fd(), buf->getBuffer() + done, buf->getSize() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because freeing the buffer may change errno.
      int err = errno;
      delete buf;
      return KavroError::pdf(error::os_error_text(err));
    }
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<size_t>(n);
  }
  return std::shared_ptr<InputSource>(std::make_shared<BufferInputSource>(path, buf, true));
}

// Common end of the loaders. The QPDF shares ownership of the source, since it goes on reading
// objects from it long after this returns. What qpdf throws becomes an error here, so callers need
// no try block for the load itself.
Result<std::unique_ptr<QPDF>> load_source(std::shared_ptr<InputSource> source) {
  auto pdf = std::make_unique<QPDF>();
  try {
    pdf->setSuppressWarnings(true);
    pdf->processInputSource(source);
    // qpdf parses lazily; walking the page tree here makes a broken tree a
    // load failure instead of a surprise halfway through an edit. A
    // catalog without a page tree is refused: written out, the document
    // would be an empty shell in place of what other readers find in it.
    // Counts that lie are mended to the pages walked, so that what is
    // written states the pages it has.
    if (!has_page_tree(*pdf)) return no_pages(source->getName());
    page_tree_counts::mend(*pdf);
  } catch (std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return pdf;
}

// PDFium's reading of the file: its PdfInfo, or FPDF_GetLastError's code
// (0 when PDFium is not there).
std::variant<PdfInfo, unsigned long> try_open_with_pdfium(const std::string& path, uint64_t file_size) {
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return 0ul;
  // Declared before the document, so it is destroyed after it: the document is closed while the
  // guard is still held. Keep this order.
  kavro_pdf_engine::bindings::PdfiumGuard guard;
  auto doc = engine::Document::open_file(*api, path);
  if (!doc.ok()) return doc.error().load_error;
  PdfInfo info;
  int count = doc->page_count();
  // A negative count becomes 0, which sends read_pdf_info on to qpdf.
  info.page_count = count < 0 ? 0u : static_cast<uint32_t>(count);
  info.title = engine::document_info::meta_text(doc.value(), "Title");
  info.author = engine::document_info::meta_text(doc.value(), "Author");
  info.subject = engine::document_info::meta_text(doc.value(), "Subject");
  info.file_size = file_size;
  return info;
}

// Why neither PDFium nor qpdf gives pages for the file.
KavroError unreadable_reason(const std::string& path, unsigned long pdfium_error, const std::string& qpdf_error) {
  if (pdfium_error == kavro_pdf_engine::pdfium_api::FPDF_ERR_PASSWORD)
    return KavroError::pdf_coded("password_required", "Il PDF è protetto da password: " + path);
  if (::access(path.c_str(), R_OK) != 0) return KavroError::from_errno(errno);
  if (!has_pdf_header(path)) return not_a_pdf(path);
  if (qpdf_error.empty()) return no_pages(path);
  return KavroError::pdf_coded("damaged_pdf", "Il PDF è danneggiato: " + qpdf_error);
}

}  // namespace

// zlib at best compression (qpdf's Pl_Flate level is process-wide state).
std::optional<std::string> flate_best(const std::string& data) {
  // compressBound gives the worst-case size, so the buffer cannot be too small; compress2 then
  // sets `len` to the bytes really used and the string is cut to that.
  uLongf len = compressBound(static_cast<uLong>(data.size()));
  std::string out(len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_BEST_COMPRESSION) != Z_OK)
    return std::nullopt;
  out.resize(len);
  return out;
}

// Writes the document into memory. With `compress_streams` false the stream data is carried over
// as it stands; `min_version` raises the version in the header if it is lower and never reduces
// it; null leaves it alone. What qpdf throws comes back as an error.
Result<std::string> write_qpdf_bytes(QPDF& pdf, bool compress_streams, const char* min_version) {
  try {
    QPDFWriter w(pdf);
    w.setOutputMemory();
    if (!compress_streams) w.setStreamDataMode(qpdf_s_preserve);
    if (min_version) w.setMinimumPDFVersion(min_version);
    w.write();
    // The buffer exists only once write() has finished.
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

// Collects the entries that have text. Missing and empty ones are left out, so an empty result
// tells mend_document_info that there is nothing to restore.
InfoTexts document_info_texts(const engine::Document& doc) {
  InfoTexts out;
  for (const char* key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer", "CreationDate", "ModDate"})
    if (auto text = engine::document_info::meta_text(doc, key); text && !text->empty()) out.emplace_back(key, *text);
  return out;
}

// Restores the /Info dictionary of a copy from texts read earlier. `bytes` come back untouched
// when /Info is already a dictionary, or when there is no entry and no text to put in one. A
// reference leading nowhere is removed if there are no texts; otherwise a new dictionary built
// from them takes its place.
Result<std::string> mend_document_info(std::string bytes, const InfoTexts& texts) {
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so `bytes` must stay unchanged while `pdf`
    // is in use.
    pdf.processMemoryFile("PDFium copy", bytes.data(), bytes.size());
    QPDFObjectHandle trailer = pdf.getTrailer();
    // qpdf reads a reference to a missing object as null, like no entry.
    QPDFObjectHandle current = trailer.getKey("/Info");
    if (current.isDictionary() || (!current.isIndirect() && texts.empty())) return bytes;
    if (texts.empty()) {
      trailer.removeKey("/Info");
    } else {
      auto info = QPDFObjectHandle::newDictionary();
      for (const auto& [key, text] : texts) info.replaceKey("/" + key, QPDFObjectHandle::newUnicodeString(text));
      trailer.replaceKey("/Info", pdf.makeIndirectObject(info));
    }
    return write_qpdf_bytes(pdf);
  } catch (std::exception& e) {
    return KavroError::pdf(e.what());
  }
}

Result<const kavro_pdf_engine::bindings::Pdfium*> require_pdfium() {
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return KavroError::pdf_coded("pdfium_unavailable", "PDFium non disponibile");
  return api;
}

// The whole file is in memory afterwards, so the path may be overwritten or removed while the QPDF
// is in use. The price is memory for the full file size.
Result<std::unique_ptr<QPDF>> load_qpdf(const std::string& path) {
  KAVRO_TRY(auto source, read_source(path));
  return load_source(std::move(source));
}

// Objects are read from the file when needed, so its bytes must not change in place while the QPDF
// lives. When the output may be the same file, load_qpdf_to_write makes the choice.
Result<std::unique_ptr<QPDF>> load_qpdf_lazily(const std::string& path) {
  auto source = qpdf_file_io::file_source(path);
  if (!source.ok()) return KavroError::pdf(source.error().message());
  if (!has_pdf_header(path)) return not_a_pdf(path);
  return load_source(std::move(source).value());
}

Result<std::unique_ptr<QPDF>> load_qpdf_to_write(const std::string& input, const std::string& output) {
  // The temporary is renamed over the output only once written, and an open
  // file keeps its bytes through a rename; but the output may be the input
  // reached by another name, and then nothing may read it lazily.
  if (fs_util::same_file(input, output)) return load_qpdf(input);
  return load_qpdf_lazily(input);
}

Result<std::unique_ptr<QPDF>> load_qpdf_bytes(std::string bytes, const std::string& description) {
  // The bytes are copied into a buffer the source owns, so the QPDF does not depend on the
  // caller's string.
  auto* buf = new Buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(buf->getBuffer(), bytes.data(), bytes.size());
  return load_source(std::make_shared<BufferInputSource>(description, buf, true));
}

// Loads with qpdf and, if that fails, lets PDFium open the file and save a clean copy that qpdf
// then reads. Each failure message begins with qpdf's first error, so the original cause is not
// lost. The exception is a document in which PDFium finds no pages either: it gets the plain "no
// pages" error.
Result<std::unique_ptr<QPDF>> load_lopdf_robust(const std::string& path) {
  auto first = load_qpdf(path);
  if (first.ok()) return first;
  // PDFium may find pages where qpdf finds no page tree; a document neither
  // finds pages in is refused as open_pdf refuses it.
  const bool pageless = is_no_pages(first.error());
  const std::string head = "Object model load failed (" + first.error().message() + ")";

  const auto* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return KavroError::pdf(head + " and pdfium bindings unavailable for fallback");

  std::string repaired_path;
  // A failure to create the temporary is reported only after PDFium has opened the document, so an
  // error in the document itself takes precedence.
  auto temp = fs_util::TempFile::create("kavro_lopdf_repair_", ".pdf");
  {
    // Held just for this block: document and guard are both gone before qpdf reads the copy.
    kavro_pdf_engine::bindings::PdfiumGuard guard;
    auto doc = engine::Document::open_file(*api, path);
    if (!doc.ok() && pageless) return first.error();
    if (!doc.ok()) return KavroError::pdf(head + "; pdfium fallback also failed: " + doc.error().text);
    // Only a document qpdf found pageless is tested here; one that failed otherwise goes on to the
    // saved copy whatever PDFium counts.
    if (pageless && doc->page_count() <= 0) return first.error();
    if (!temp.ok()) return KavroError::pdf(head + "; pdfium normalize save failed: " + temp.error().message());
    auto bytes = doc->save_copy(0, engine::Document::Version::Keep);
    if (!bytes.ok()) return KavroError::pdf(head + "; pdfium normalize save failed: " + bytes.error().text);
    size_t done = 0;
    // A write may take only part of the data, so the loop goes on from `done`; an interrupted call
    // is repeated.
    while (done < bytes->size()) {
      ssize_t n = ::write(temp->fd(), bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return KavroError::pdf(head + "; pdfium normalize save failed: " + error::os_error_text(errno));
      done += static_cast<size_t>(n);
    }
    temp->close_fd();
  }
  // Needs the loader that reads everything into memory: the QPDF returned outlives the temporary
  // file.
  auto second = load_qpdf(temp->path());
  // `temp` removes the copy when it goes out of scope, whatever the load gave.
  if (!second.ok()) return KavroError::pdf(head + "; even after pdfium normalize: " + second.error().message());
  return second;
}

// Writes to a temporary next to its final step: until commit, an existing output is untouched, and
// each early return leaves it so. `most_open` limits the permissions of the new file, and `verify`
// is handed to commit to judge what was written.
Status save_qpdf(QPDF& pdf, const std::string& output_path, bool compress_streams, mode_t most_open,
                 const fs_util::Verify& verify) {
  auto file = fs_util::AtomicFile::create(output_path, most_open);
  if (!file.ok()) return KavroError::pdf(file.error().message());
  KAVRO_CHECK(qpdf_file_io::write_qpdf_to(pdf, *file, {compress_streams, nullptr}));
  auto committed = file->commit(true, verify);
  if (!committed.ok()) return KavroError::pdf(committed.error().message());
  return ok_status();
}

// --- open_pdf, get_bookmarks -------------------------------------------------

json PdfInfo::to_json() const {
  json j = json::object();
  j["page_count"] = page_count;
  j["title"] = optional_text(title);
  j["author"] = optional_text(author);
  j["subject"] = optional_text(subject);
  j["file_size"] = file_size;
  j["modified"] = modified_ms;
  return j;
}

// An unreadable document is still a successful result here: `unreadable` holds the reason and
// page_count is 0. Errors are kept for a refused path or a file that is not there, so callers must
// look at both.
Result<OpenedPdf> read_pdf_info(const std::string& path_text) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  logging::info(kLogTarget, "Opening PDF path={}", path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return KavroError::file_not_found(path);
  uint64_t file_size = file_size_of(path).value_or(0);
  // Whole milliseconds: 12 s and 345,678,901 ns give 12,345.
  const int64_t modified_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  auto pdfium = try_open_with_pdfium(path, file_size);
  // One page found by PDFium settles it, and qpdf is not asked.
  if (auto* info = std::get_if<PdfInfo>(&pdfium); info && info->page_count > 0) {
    info->modified_ms = modified_ms;
    return OpenedPdf{*info, std::nullopt};
  }
  // Stays 0 both when PDFium is absent and when it opened the file but found no pages; either way
  // qpdf gets its turn.
  unsigned long pdfium_error = std::holds_alternative<unsigned long>(pdfium) ? std::get<unsigned long>(pdfium) : 0;
  OpenedPdf out;
  out.info.file_size = file_size;
  // Title, author and subject read by PDFium are kept even though the page count will come from
  // qpdf.
  if (auto* info = std::get_if<PdfInfo>(&pdfium)) out.info = *info;
  out.info.modified_ms = modified_ms;
  std::string qpdf_error;
  // A file that needs a password loads in qpdf without being decrypted: its
  // pages exist but cannot be shown.
  if (pdfium_error != kavro_pdf_engine::pdfium_api::FPDF_ERR_PASSWORD) {
    if (auto pdf = load_qpdf(path); pdf.ok()) {
      try {
        out.info.page_count = static_cast<uint32_t>(QPDFPageDocumentHelper(*pdf.value()).getAllPages().size());
      } catch (std::exception& e) {
        out.info.page_count = 0;
        qpdf_error = e.what();
      }
    } else if (!is_no_pages(pdf.error())) {
      qpdf_error = pdf.error().message();
    }
  }
  if (out.info.page_count == 0) out.unreadable = unreadable_reason(path, pdfium_error, qpdf_error);
  return out;
}

// Drops the reason for an unreadable document; the caller sees only a page_count of 0. Use
// read_pdf_info where the reason matters.
Result<PdfInfo> open_pdf(const std::string& path) {
  KAVRO_TRY(OpenedPdf opened, read_pdf_info(path));
  return opened.info;
}

// Runs inside a helper. The reason a document is unreadable travels as an extra "unreadable" key
// in a successful answer, which keeps it apart from a failed job.
KAVRO_HELPER_OP(pdf_info, [](const json& job, const std::string&) -> engine_pool::Frame {
  auto opened = read_pdf_info(job.at("path").get<std::string>());
  if (!opened.ok()) return engine_pool::error_frame(opened.error());
  json value = opened->info.to_json();
  if (opened->unreadable) value["unreadable"] = opened->unreadable->to_json();
  return engine_pool::ok_frame(std::move(value));
});

Result<OpenedPdf> read_pdf_info_in_helper(const std::string& path) {
  auto answer = engine_pool::run_job("pdf_info", json{{"path", path}});
  // No answer means the job was not run by a helper, so the same reading is done in this process.
  if (!answer) return read_pdf_info(path);
  commands::Reply reply = engine_pool::reply_of(*answer);
  if (!reply.ok) return KavroError::from_json(reply.value);
  // Null, missing and non-text values all come back as nullopt, undoing what to_json did with
  // absent texts.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!reply.value.contains(key) || !reply.value[key].is_string()) return std::nullopt;
    return reply.value[key].get<std::string>();
  };
  OpenedPdf opened;
  PdfInfo& info = opened.info;
  info.page_count = reply.value.value("page_count", 0u);
  info.title = text("title");
  info.author = text("author");
  info.subject = text("subject");
  info.file_size = reply.value.value("file_size", uint64_t{0});
  info.modified_ms = reply.value.value("modified", int64_t{0});
  if (reply.value.contains("unreadable")) opened.unreadable = KavroError::from_json(reply.value["unreadable"]);
  return opened;
}

// Calls itself for the children, so the nesting of the JSON follows that of the outline. A
// bookmark that leads to no page has a null page_index.
json bookmark_json(const BookmarkNode& node) {
  json kids = json::array();
  for (const auto& c : node.children) kids.push_back(bookmark_json(c));
  json j = json::object();
  j["title"] = node.title;
  j["page_index"] = node.page_index ? json(*node.page_index) : json(nullptr);
  j["level"] = node.level;
  j["children"] = std::move(kids);
  return j;
}

Result<std::vector<BookmarkNode>> get_bookmarks(const std::string& path_text) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(const auto* api, require_pdfium());
  // Taken before the document is opened and released after it is closed; the outline is read in
  // between, under the same guard.
  kavro_pdf_engine::bindings::PdfiumGuard guard;
  auto doc = engine::Document::open_file(*api, path);
  if (!doc.ok()) return KavroError::pdf(doc.error().text);
  return engine::document_info::read_outline(doc.value());
}

// --- create_blank_pdf, compress_pdf -------------------------------------------

Result<std::string> create_blank_pdf(const std::string& output_text, const std::string& title) {
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  std::string bytes;
  try {
    QPDF pdf;
    pdf.emptyPDF();
    // Builds a new array at each call. Handles to one qpdf array share it, so reusing a single box
    // would tie the three page entries together.
    auto a4 = [] {
      auto box = QPDFObjectHandle::newArray();
      box.appendItem(QPDFObjectHandle::newInteger(0));
      box.appendItem(QPDFObjectHandle::newInteger(0));
      box.appendItem(QPDFObjectHandle::newReal(kA4Width, 4, true));
      box.appendItem(QPDFObjectHandle::newReal(kA4Height, 4, true));
      return box;
    };
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox", a4());
    page.replaceKey("/TrimBox", a4());
    page.replaceKey("/CropBox", a4());
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    auto info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title));
    info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("Kavro"));
    pdf.getTrailer().replaceKey("/Info", info);
    // Assigns to the `bytes` declared outside the try block; a write error returned by
    // write_qpdf_bytes leaves the function from here without the prefix added below.
    KAVRO_TRY(bytes, write_qpdf_bytes(pdf, true));
  } catch (std::exception& e) {
    return KavroError::pdf(std::string("Impossibile salvare PDF: ") + e.what());
  }
  // 0777 sets no limit on the permissions, as there is no source document to take one from. The
  // verifier is told to expect one page.
  auto written = fs_util::write_file_atomic(output, bytes, 0777, output_check::verifier({output, 1, {}, {}}));
  if (!written.ok()) return KavroError::pdf("Impossibile salvare PDF: " + written.error().message());
  return output;
}

// Packs the streams that have no filter, rewrites the file and returns the bytes saved. A result
// of 0 can mean that nothing was gained or, when output and source are the same path, that the
// file was left alone.
Result<uint64_t> compress_pdf(const std::string& path_text, const std::string& output_text) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  // Measured before writing, since the output may replace this very file.
  uint64_t source_size = file_size_of(path).value_or(0);
  KAVRO_TRY(auto pdf, load_qpdf_to_write(path, output));
  // Counted before any object changes, as the number the written file is checked against.
  KAVRO_TRY(uint64_t pages, output_check::pages_of(*pdf, path));
  try {
    for (auto& obj : pdf->getAllObjects()) {
      // A stream that already names a filter is skipped: its bytes are encoded, and replacing its
      // /Filter would lose how to decode them.
      if (!obj.isStream() || obj.getDict().hasKey("/Filter")) continue;
      auto raw = obj.getRawStreamData();
      std::string data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
      auto packed = flate_best(data);
      // The packed data must win by more than 19 bytes: of 1000 bytes, 980 are accepted (999 is
      // below 1000) and 981 are not.
      if (packed && packed->size() + 19 < data.size())
        obj.replaceStreamData(*packed, QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
    }
    // The rewritten file no longer matches what its signatures cover.
    signature_values::drop(*pdf);
  } catch (std::exception& e) {
    return KavroError::pdf(e.what());
  }
  auto file = fs_util::AtomicFile::create(output, fs_util::permission_limit({path}));
  if (!file.ok()) return KavroError::pdf("Salvataggio fallito: " + file.error().message());
  KAVRO_CHECK(qpdf_file_io::write_qpdf_to(*pdf, *file));
  // Onto the source itself, a copy that is not smaller would replace the
  // user's file with a bigger one for nothing: the source stays as it was
  // (the temporary goes with `file`). A smaller one replaces it only once
  // it holds the same pages.
  struct stat written_st;
  // Asks through the descriptor, because the new content is not yet under the output's name.
  if (::fstat(file->fd(), &written_st) != 0) return KavroError::pdf("Salvataggio fallito: " + error::os_error_text(errno));
  if (output == path && source_size > 0 && static_cast<uint64_t>(written_st.st_size) >= source_size) return uint64_t{0};
  auto written = file->commit(true, output_check::verifier({path, pages, {}, {}}));
  if (!written.ok()) return KavroError::pdf("Salvataggio fallito: " + written.error().message());
  uint64_t new_size = file_size_of(output).value_or(0);
  // Both sizes are unsigned: a copy that grew at another path must give 0 and not wrap around to a
  // huge number.
  return source_size > new_size ? source_size - new_size : 0;
}

// --- Commands -----------------------------------------------------------------

namespace {

using commands::Args;
using commands::Supplied;

}  // namespace

// A document no reader accepts is refused with the reason, so that the page
// never shows it as an empty, savable tab.
KAVRO_COMMAND(open_pdf, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(OpenedPdf opened, read_pdf_info(a.text("path")));
  if (opened.unreadable) return *opened.unreadable;
  return opened.info.to_json();
});
KAVRO_HELPER_COMMAND(open_pdf);

// The top-level bookmarks form an array; a document without an outline gives an empty one, not
// null.
KAVRO_COMMAND(get_bookmarks, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto nodes, get_bookmarks(a.text("path")));
  json out = json::array();
  for (const auto& n : nodes) out.push_back(bookmark_json(n));
  return out;
});
KAVRO_HELPER_COMMAND(get_bookmarks);

KAVRO_COMMAND(create_blank_pdf, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(std::string out, create_blank_pdf(a.text("outputPath"), a.text("title")));
  return json(out);
});
KAVRO_FILE_WRITER(create_blank_pdf);

// Replies with the number of bytes saved, which can be 0 on success.
KAVRO_COMMAND(compress_pdf, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(uint64_t saved, compress_pdf(a.text("path"), a.text("outputPath")));
  return json(saved);
});
KAVRO_FILE_WRITER(compress_pdf);

}  // namespace kavro_desktop_lib::pdf::document

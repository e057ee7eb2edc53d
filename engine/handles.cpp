/*
 * Wraps PDFium's documents, pages, text pages and bitmaps in move-only owners, and converts text
 * between UTF-8 and UTF-16. A document owns its handle together with what PDFium keeps pointing
 * at: the byte source and the form environment's info block, both on the heap so that moving the
 * document leaves their addresses unchanged. Moving an owner nulls the source's handle, which
 * turns its destructor into a no-op. Failures come back as PdfiumError values, with the error text
 * read while the lock is still held.
 */
#include "engine/handles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "engine/input_file.h"

namespace kavro_pdf_engine {

using bindings::PdfiumGuard;

namespace {


// Collects what PDFium writes when it saves.
struct StringWriter {
  // Must stay the first member: PDFium hands back a pointer to it, and write_block casts that to
  // the whole struct.
  FPDF_FILEWRITE base;
  std::string* out;
};

// May be called many times for one save, so each block is appended. Returning 1 tells PDFium to go
// on.
int write_block(FPDF_FILEWRITE* self, const void* data, unsigned long size) {
  auto* w = reinterpret_cast<StringWriter*>(self);
  w->out->append(static_cast<const char*>(data), size);
  return 1;
}

}  // namespace

// The bytes PDFium reads from: an open file (read with pread, so several
// documents may share nothing) or a buffer the document owns.
struct Document::Source {
  // Stays -1 for a document opened from memory, so the destructor closes nothing.
  int fd = -1;
  std::string bytes;
  FPDF_FILEACCESS access{};
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
  // PDFium's read callback: 1 means the whole block was delivered, 0 that it failed. pread may
  // return fewer bytes than asked, so the loop goes on from where it stopped; end of file before
  // the block is full counts as failure.
  static int get_block(void* param, unsigned long pos, unsigned char* buf, unsigned long size) {
    auto* s = static_cast<Source*>(param);
    unsigned long done = 0;
    while (done < size) {
      ssize_t n = ::pread(s->fd, buf + done, size - done, static_cast<off_t>(pos + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      done += static_cast<unsigned long>(n);
    }
    return 1;
  }
};

// PDFium keeps the pointer to info for as long as the environment exists, so both live and die
// together.
struct Document::Form {
  FPDF_FORMFILLINFO info{};
  FPDF_FORMHANDLE handle = nullptr;
};

Document::Document(const Pdfium& api, FPDF_DOCUMENT doc, std::unique_ptr<Source> src)
    : api_(&api), doc_(doc), src_(std::move(src)) {}

Document::Document(Document&& o) noexcept
    : api_(o.api_), doc_(o.doc_), src_(std::move(o.src_)), form_(std::move(o.form_)) {
  o.doc_ = nullptr;
}

Document& Document::operator=(Document&& o) noexcept {
  if (this != &o) {
    // Releases this document's own handle first, while api_ and src_ still belong to it. The
    // self-assignment test above keeps this from closing the document being moved.
    close();
    api_ = o.api_;
    doc_ = o.doc_;
    src_ = std::move(o.src_);
    form_ = std::move(o.form_);
    o.doc_ = nullptr;
  }
  return *this;
}

Document::~Document() { close(); }

// The order matters: the form environment refers to the document, so it goes first, and its info
// block is freed only after the exit call. The source goes last, since PDFium may read from it
// until the document is closed. After a move doc_ is null and nothing happens.
void Document::close() {
  if (!doc_) return;
  PdfiumGuard guard;
  if (form_ && form_->handle) api_->FPDFDOC_ExitFormFillEnvironment(form_->handle);
  form_.reset();
  api_->FPDF_CloseDocument(doc_);
  doc_ = nullptr;
  src_.reset();
}

namespace {

// A typed password as the security handler takes it: readers cut it to its
// first 127 UTF-8 bytes (the AES-256 handler's limit; the older handlers use
// 32 of them anyway), which PDFium leaves to its caller.
std::optional<std::string> handler_password(const char* typed) {
  // No password stays distinct from an empty one: the first reaches PDFium as a null pointer, the
  // second as "".
  if (!typed) return std::nullopt;
  std::string p(typed);
  if (p.size() > 127) p.resize(127);
  return p;
}

// The pointer belongs to the optional, so callers keep that in a named local until the load call
// has returned.
const char* or_null(const std::optional<std::string>& p) { return p ? p->c_str() : nullptr; }

}  // namespace

PdfiumResult<Document> Document::open_file(const Pdfium& api, const std::string& path, const char* password) {
  auto src = std::make_unique<Source>();
  // Never a FIFO or device: PDFium's reads would wait on it for good.
  auto in = InputFile::open(path);
  if (!in.ok()) return PdfiumError{std::string("impossibile aprire ") + path + ": " + in.error().text()};
  src->access.m_FileLen = static_cast<unsigned long>(in->size());
  src->fd = in->release();
  src->access.m_GetBlock = &Source::get_block;
  // The callback gets this raw pointer back on each read. It stays valid because the Source is
  // handed to the Document, and a failed load frees it only after PDFium has given up.
  src->access.m_Param = src.get();
  PdfiumGuard guard;
  const auto prepared = handler_password(password);
  FPDF_DOCUMENT doc = api.FPDF_LoadCustomDocument(&src->access, or_null(prepared));
  if (!doc) return PdfiumError{bindings::last_error_text(api), api.FPDF_GetLastError()};
  return Document(api, doc, std::move(src));
}

PdfiumResult<Document> Document::open_memory(const Pdfium& api, std::string bytes, const char* password) {
  auto src = std::make_unique<Source>();
  // PDFium reads from this buffer without copying it, so the bytes are moved to their final place
  // before their address is taken.
  src->bytes = std::move(bytes);
  PdfiumGuard guard;
  const auto prepared = handler_password(password);
  FPDF_DOCUMENT doc = api.FPDF_LoadMemDocument64(src->bytes.data(), src->bytes.size(), or_null(prepared));
  if (!doc) return PdfiumError{bindings::last_error_text(api), api.FPDF_GetLastError()};
  return Document(api, doc, std::move(src));
}

PdfiumResult<Document> Document::create_new(const Pdfium& api) {
  PdfiumGuard guard;
  FPDF_DOCUMENT doc = api.FPDF_CreateNewDocument();
  if (!doc) return PdfiumError{std::string("impossibile creare un nuovo documento: ") + bindings::last_error_text(api)};
  return Document(api, doc, nullptr);
}

int Document::page_count() const {
  PdfiumGuard guard;
  return api_->FPDF_GetPageCount(doc_);
}

PdfiumResult<Page> Document::load_page(int index) const {
  PdfiumGuard guard;
  // Negative indices never reach PDFium. The message counts from 1: index 3 in a document of 3
  // pages reports page 4 of 3.
  FPDF_PAGE page = index < 0 ? nullptr : api_->FPDF_LoadPage(doc_, index);
  if (!page) {
    int count = api_->FPDF_GetPageCount(doc_);
    return PdfiumError{"impossibile caricare la pagina " + std::to_string(index + 1) + " di " + std::to_string(count) + ": " +
                       bindings::error_code_text(FPDF_ERR_PAGE)};
  }
  return Page(*api_, page, index);
}

PdfiumResult<Done> Document::import_pages(const Document& src, const std::vector<int>& indices, int at) {
  PdfiumGuard guard;
  // An empty list is passed as a null pointer, which PDFium takes as all pages of the source.
  if (!api_->FPDF_ImportPagesByIndex(doc_, src.doc_, indices.empty() ? nullptr : indices.data(),
                                     static_cast<unsigned long>(indices.size()), at)) {
    std::string list;
    for (int i : indices) list += (list.empty() ? "" : ",") + std::to_string(i);
    return PdfiumError{"impossibile importare le pagine [" + list + "] da un documento di " +
                       std::to_string(api_->FPDF_GetPageCount(src.doc_)) + " pagine"};
  }
  return Done{};
}

PdfiumResult<std::string> Document::save_copy(FPDF_DWORD flags, Version version) const {
  std::string out;
  // The 1 is the interface version FPDF_FILEWRITE requires. PDFium writes during the save call
  // only, so a writer on the stack is enough.
  StringWriter w{{1, &write_block}, &out};
  PdfiumGuard guard;
  int file_version = 0;
  bool ok;
  if (version == Version::Keep && api_->FPDF_GetFileVersion(doc_, &file_version))
    ok = api_->FPDF_SaveWithVersion(doc_, &w.base, flags, file_version);
  else
    ok = api_->FPDF_SaveAsCopy(doc_, &w.base, flags);
  if (!ok) return PdfiumError{std::string("PDFium non è riuscito a salvare il documento: ") + bindings::last_error_text(*api_)};
  return out;
}

bool Document::has_form() const {
  PdfiumGuard guard;
  return api_->FPDF_GetFormType(doc_) != FORMTYPE_NONE;
}

FPDF_FORMHANDLE Document::form_handle() const {
  PdfiumGuard guard;
  // The Form is stored even when no environment results, so a null handle is remembered and later
  // calls do not try again. Being a cache, form_ is mutable and can be filled from this const
  // method.
  if (!form_) {
    form_ = std::make_unique<Form>();
    if (api_->FPDF_GetFormType(doc_) != FORMTYPE_NONE) {
      form_->info.version = 2;
      form_->info.xfa_disabled = 1;
      form_->handle = api_->FPDFDOC_InitFormFillEnvironment(doc_, &form_->info);
    }
  }
  return form_->handle;
}

// --- Page -------------------------------------------------------------------

Page::Page(Page&& o) noexcept : api_(o.api_), page_(o.page_), index_(o.index_), form_(o.form_) {
  o.page_ = nullptr;
  o.form_ = nullptr;
}

Page::~Page() {
  if (!page_) return;
  PdfiumGuard guard;
  // The form environment must hear of the closing while the page is still open. It belongs to the
  // document, which is one more reason for the page to go first.
  if (form_) api_->FORM_OnBeforeClosePage(page_, form_);
  api_->FPDF_ClosePage(page_);
}

float Page::width() const {
  PdfiumGuard guard;
  return api_->FPDF_GetPageWidthF(page_);
}

float Page::height() const {
  PdfiumGuard guard;
  return api_->FPDF_GetPageHeightF(page_);
}

void Page::attach_form(FPDF_FORMHANDLE form) {
  // The first form attached stays; repeated calls do nothing, so one after-load notice is matched
  // by one before-close notice in the destructor.
  if (!form || form_) return;
  PdfiumGuard guard;
  api_->FORM_OnAfterLoadPage(page_, form);
  form_ = form;
}

// --- TextPage ---------------------------------------------------------------

namespace {

// The quarter turn (0..3, counter-clockwise in user space) most of the
// page's glyphs are drawn at, from a sample of them; -1 without glyphs.
int glyph_quarter_turn(const Pdfium& api, FPDF_TEXTPAGE t) {
  const int n = api.FPDFText_CountChars(t);
  int votes[4] = {0, 0, 0, 0};
  // Up to 2000 characters are all looked at; beyond that the step keeps the sample between 1000
  // and 2000. With 5000 characters the step is 5, giving 1000 samples.
  const int step = n > 2000 ? n / 1000 : 1;
  for (int i = 0; i < n; i += step) {
    const unsigned c = api.FPDFText_GetUnicode(t, i);
    // Spaces, control characters and characters PDFium inserted itself say nothing about how the
    // glyphs are drawn.
    if (c <= 0x20 || api.FPDFText_IsGenerated(t, i) == 1) continue;
    const float a = api.FPDFText_GetCharAngle(t, i);
    // Rejects the negative value PDFium returns on failure, and NaN.
    if (!(a >= 0)) continue;
    // The angle is in radians and is rounded to the nearest quarter turn: 3.1 gives 2, while 6.2
    // rounds to 4 and wraps to 0.
    const int q = static_cast<int>(std::lround(a / 1.5707963267948966)) % 4;
    ++votes[q];
  }
  int best = -1, most = 0;
  // The strict comparison gives a tie to the smaller turn; without votes best stays -1.
  for (int q = 0; q < 4; ++q)
    if (votes[q] > most) best = q, most = votes[q];
  return best;
}

}  // namespace

// The page's text in the reading order of its glyphs: PDFium orders a text
// page as the page is shown, which scrambles text shown upside down (or on
// its side against its /Rotate); such a page's text is read as if turned
// upright. Boxes are in user space either way.
PdfiumResult<TextPage> TextPage::load(const Page& page) {
  const Pdfium& api = page.api();
  PdfiumGuard guard;
  auto failed = [&] {
    return PdfiumError{"impossibile leggere il testo della pagina " + std::to_string(page.index()) + ": " +
                       bindings::last_error_text(api)};
  };
  FPDF_TEXTPAGE t = api.FPDFText_LoadPage(page.get());
  if (!t) return failed();
  // Glyphs turned by a quarter turn q read upright on a page shown turned
  // by q (/Rotate turns clockwise): the text is read with that turn, then
  // the page gets its own back.
  const int rotation = api.FPDFPage_GetRotation(page.get());
  const int upright = glyph_quarter_turn(api, t);
  // The first text page is kept when there are no glyphs to judge by, the rotation cannot be read,
  // or the text already reads upright.
  if (rotation < 0 || upright < 0 || upright == rotation) return TextPage(api, t);
  api.FPDFText_ClosePage(t);
  // For example, upside-down glyphs on an unrotated page give upright 2 and rotation 0: the text
  // is loaded at 2 and the page goes back to 0. The guard is held throughout, so others taking the
  // lock do not see the temporary turn.
  api.FPDFPage_SetRotation(page.get(), upright);
  t = api.FPDFText_LoadPage(page.get());
  // Comes before the null check so that the page regains its rotation even when the second load
  // fails.
  api.FPDFPage_SetRotation(page.get(), rotation);
  if (!t) return failed();
  return TextPage(api, t);
}

TextPage::TextPage(TextPage&& o) noexcept : api_(o.api_), text_(o.text_) { o.text_ = nullptr; }

TextPage::~TextPage() {
  if (!text_) return;
  PdfiumGuard guard;
  api_->FPDFText_ClosePage(text_);
}

// --- Bitmap -----------------------------------------------------------------

PdfiumResult<Bitmap> Bitmap::create(const Pdfium& api, int width, int height, int format, void* external, int stride) {
  PdfiumGuard guard;
  // Without external memory the stride argument is ignored and 0 is passed, leaving PDFium to
  // choose the row size.
  FPDF_BITMAP b = api.FPDFBitmap_CreateEx(width, height, format, external, external ? stride : 0);
  if (!b) return PdfiumError{"impossibile creare una bitmap di " + std::to_string(width) + "x" + std::to_string(height) + " pixel"};
  return Bitmap(api, b);
}

Bitmap::Bitmap(Bitmap&& o) noexcept : api_(o.api_), bitmap_(o.bitmap_) { o.bitmap_ = nullptr; }

Bitmap::~Bitmap() {
  if (!bitmap_) return;
  PdfiumGuard guard;
  // Memory passed in as external is not freed by this; it stays the caller's.
  api_->FPDFBitmap_Destroy(bitmap_);
}

int Bitmap::width() const {
  PdfiumGuard guard;
  return api_->FPDFBitmap_GetWidth(bitmap_);
}
int Bitmap::height() const {
  PdfiumGuard guard;
  return api_->FPDFBitmap_GetHeight(bitmap_);
}
int Bitmap::stride() const {
  PdfiumGuard guard;
  return api_->FPDFBitmap_GetStride(bitmap_);
}
int Bitmap::format() const {
  PdfiumGuard guard;
  return api_->FPDFBitmap_GetFormat(bitmap_);
}
// The pointer is valid only while this bitmap lives. Rows are stride() bytes apart, which can be
// more than the pixels need.
uint8_t* Bitmap::buffer() const {
  PdfiumGuard guard;
  return static_cast<uint8_t*>(api_->FPDFBitmap_GetBuffer(bitmap_));
}

// --- UTF-16 -----------------------------------------------------------------

std::optional<std::string> utf16le_to_utf8(const std::u16string& in) {
  // Only NULs at the end are dropped; one between other characters is kept as a zero byte.
  size_t n = in.size();
  while (n > 0 && in[n - 1] == 0) --n;
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= n || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
      // written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// An odd byte count cannot be whole code units and gives nullopt. Units are put together byte by
// byte, low byte first, so the host's byte order does not matter: AC 20 becomes 0x20AC. The casts
// to unsigned char prevent sign extension from spoiling the other half.
std::optional<std::string> utf16le_bytes_to_utf8(const std::string& bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return utf16le_to_utf8(units);
}

std::u16string utf8_to_utf16(const std::string& s) {
  std::u16string out;
  // No input byte yields more than one unit, so this is enough without regrowth.
  out.reserve(s.size() + 1);
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6 && i + 1 < s.size()) {
      cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
      len = 2;
    } else if ((c >> 4) == 14 && i + 2 < s.size()) {
      // For example, E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      len = 3;
    } else if ((c >> 3) == 30 && i + 3 < s.size()) {
      cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      len = 4;
    } else {
      // A byte that starts no sequence, or a sequence cut short by the end of the text, becomes
      // the replacement character. Only that one byte is consumed, so the loop always advances.
      cp = 0xFFFD;
      len = 1;
    }
    if (cp >= 0x10000) {
      // The reverse of the pairing in utf16le_to_utf8: 0x1F600 leaves 0xF600, which splits into
      // D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += len;
  }
  return out;  // std::u16string keeps a NUL after its end for c_str()
}

}  // namespace kavro_pdf_engine

// pdf2docx-convert INPUT.pdf OUTPUT.docx: writes the document as a Word
// document, page by page in reading order: paragraphs from the page's text
// blocks (never across columns) with every character the page holds, tables
// where the page has them, pictures where they stand (those drawn through
// form XObjects too) with their own pixels, each page at its own size. A
// picture that cannot be written fails the conversion, naming its page,
// never a document without it. The document is opened
// once and each page read once, so the time grows with the page count.
// Exit 0 when OUTPUT was written; otherwise exit 1 with one JSON object
// {"error": "..."} as the whole of standard output. The file is written to
// a temporary file beside OUTPUT as the pages are read (a page's pictures
// go to it before the next page is read) and renamed over it, never more
// open than INPUT. Filled-in form fields' values are written where their
// widgets stand.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bindings.h"
#include "engine/form_values.h"
#include "engine/handles.h"
#include "engine/picture_file.h"
#include "src/pdf/text/column_gaps.h"
#include "src/pdf/convert/docx_layout.h"
#include "src/pdf/convert/docx_package.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/text/text_read.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/fs_util.h"
#include "src/util/helper_program.h"
#include "src/util/resource_dir.h"

namespace {

namespace engine = kavro_pdf_engine;
namespace papi = kavro_pdf_engine::pdfium_api;
namespace layout = kavro_desktop_lib::pdf::convert::docx_layout;
namespace text = kavro_desktop_lib::pdf::text;
using kavro_desktop_lib::pdf::convert::DocxPageSize;

std::string error_text(const std::string& message) {
  return nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

[[noreturn]] void fail(const std::string& message) {
  std::cout << error_text(message);
  std::cout.flush();
  std::exit(1);
}

// The pixels one picture may take: a quarter of the address space the
// converter runs under. PDFium holds an image decoded (up to 4 bytes a
// pixel) while it renders it (4 more), the rows turned as the page shows
// them take 4 and the PNG up to 4 more.
struct PictureBudget {
  uint64_t max_pixels, max_decode_pixels;
  static PictureBudget of_this_process() {
    rlimit limit{};
    uint64_t bytes = uint64_t(4) << 30;
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) bytes = uint64_t(limit.rlim_cur);
    const uint64_t share = bytes / 4;
    return {share / 16, share / 8};
  }
};

// The rules a path draws: itself when it is a thin line or bar, the four
// sides of a stroked rectangle.
void add_rules(const engine::bindings::Pdfium& api, papi::FPDF_PAGEOBJECT object, const layout::Box& b,
               std::vector<layout::Box>& rules) {
  constexpr double thin = 2.5;
  if (b.width() <= thin || b.height() <= thin) {
    rules.push_back(b);
    return;
  }
  int fill = 0;
  papi::FPDF_BOOL stroke = 0;
  if (!api.FPDFPath_GetDrawMode(object, &fill, &stroke) || !stroke) return;
  const int segments = api.FPDFPath_CountSegments(object);
  if (segments < 4 || segments > 6) return;
  float width = 1;
  api.FPDFPageObj_GetStrokeWidth(object, &width);
  const double half = std::clamp(double(width), 0.1, thin) / 2;
  rules.push_back({b.left, b.top - 2 * half, b.right, b.top});
  rules.push_back({b.left, b.bottom, b.right, b.bottom + 2 * half});
  rules.push_back({b.left, b.bottom, b.left + 2 * half, b.top});
  rules.push_back({b.right - 2 * half, b.bottom, b.right, b.top});
}

// The smallest upright box holding `b` mapped by `m`.
layout::Box transformed(const papi::FS_MATRIX& m, const layout::Box& b) {
  layout::Box out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (double x : {b.left, b.right})
    for (double y : {b.bottom, b.top}) {
      const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
      out = {std::min(out.left, px), std::min(out.bottom, py), std::max(out.right, px), std::max(out.top, py)};
    }
  return out;
}

// `outer` after `inner`: what takes a nested form's space to the page.
papi::FS_MATRIX compose(const papi::FS_MATRIX& outer, const papi::FS_MATRIX& inner) {
  return {outer.a * inner.a + outer.c * inner.b, outer.b * inner.a + outer.d * inner.b,
          outer.a * inner.c + outer.c * inner.d, outer.b * inner.c + outer.d * inner.d,
          outer.a * inner.e + outer.c * inner.f + outer.e, outer.b * inner.e + outer.d * inner.f + outer.f};
}

// Forms nested deeper than this are not looked into.
constexpr int kMaxFormDepth = 12;

// Hands `take` every path and image of the page, those drawn through form
// XObjects included, with its box on the page: PDFium measures an object
// of a form in the form's own space.
template <typename Take>
void for_each_drawing(const engine::bindings::Pdfium& api, papi::FPDF_PAGEOBJECT object, const papi::FS_MATRIX& to_page,
                      int depth, const Take& take) {
  const int type = api.FPDFPageObj_GetType(object);
  if (type == papi::FPDF_PAGEOBJ_FORM) {
    papi::FS_MATRIX m;
    if (depth >= kMaxFormDepth || !api.FPDFPageObj_GetMatrix(object, &m)) return;
    const papi::FS_MATRIX inner = compose(to_page, m);
    const int n = api.FPDFFormObj_CountObjects(object);
    for (int i = 0; i < n; ++i)
      if (papi::FPDF_PAGEOBJECT child = api.FPDFFormObj_GetObject(object, (unsigned long)i))
        for_each_drawing(api, child, inner, depth + 1, take);
    return;
  }
  if (type != papi::FPDF_PAGEOBJ_PATH && type != papi::FPDF_PAGEOBJ_IMAGE) return;
  float l, b, r, t;
  if (!api.FPDFPageObj_GetBounds(object, &l, &b, &r, &t)) return;
  const layout::Box box = depth == 0 ? layout::Box{l, b, r, t} : transformed(to_page, layout::Box{l, b, r, t});
  if (!(box.width() >= 0 && box.height() >= 0)) return;
  take(object, type, box);
}

// What the layout needs of one page.
// True when the page has text and every character of it is drawn
// invisibly (render mode 3: an OCR text layer over its scan).
bool all_text_invisible(const engine::bindings::Pdfium& api, papi::FPDF_TEXTPAGE tp, int count) {
  constexpr int kInvisible = 3;
  papi::FPDF_PAGEOBJECT last = nullptr;
  bool any = false;
  for (int i = 0; i < count; ++i) {
    papi::FPDF_PAGEOBJECT object = api.FPDFText_GetTextObject(tp, i);
    if (!object || object == last) continue;
    last = object;
    any = true;
    if (api.FPDFTextObj_GetTextRenderMode(object) != kInvisible) return false;
  }
  return any;
}

// A picture that cannot be written fails the page (`why`) rather than
// leave the document without it.
layout::PageContent read_page(const engine::bindings::Pdfium& api, const engine::Document& doc, int index,
                              const PictureBudget& budget, DocxPageSize& size, std::string& why) {
  layout::PageContent content;
  engine::bindings::PdfiumGuard guard;
  auto page = doc.load_page(index);
  if (!page.ok()) {
    why = "Lettura del testo di pagina " + std::to_string(index + 1) + " fallita: " + page.error().text;
    return content;
  }
  size = {page->width(), page->height()};
  bool hidden_text = false;
  {
    auto tp = engine::TextPage::load(page.value());
    if (!tp.ok()) {
      why = "Lettura del testo di pagina " + std::to_string(index + 1) + " fallita: " + tp.error().text;
      return content;
    }
    // Words read whole where kerning alone parts their letters.
    auto chars = text::detail::read_page_chars(api, tp->get());
    text::detail::drop_kerning_spaces(api, tp->get(), chars);
    hidden_text = all_text_invisible(api, tp->get(), int(chars.size()));
    namespace convert = kavro_desktop_lib::pdf::convert;
    const std::vector<uint8_t> gaps = convert::column_gaps(chars);
    content.glyphs.reserve(chars.size());
    papi::FPDF_PAGEOBJECT last_object = nullptr;
    uint32_t font = 0;
    for (size_t c = 0; c < chars.size(); ++c) {
      // The font is read once a text object: its characters share it.
      papi::FPDF_PAGEOBJECT object = chars.readable[c] ? api.FPDFText_GetTextObject(tp->get(), int(c)) : nullptr;
      if (object && object != last_object) {
        last_object = object;
        std::string name = text::detail::char_font_name(api, tp->get(), int(c));
        auto known = std::find(content.fonts.begin(), content.fonts.end(), name);
        font = uint32_t(known - content.fonts.begin());
        if (known == content.fonts.end()) content.fonts.push_back(std::move(name));
      }
      content.glyphs.push_back(layout::Glyph{chars.code[c], {chars.left[c], chars.bottom[c], chars.right[c], chars.top[c]},
                                             bool(chars.readable[c]), chars.origin_y[c], bool(gaps[c]), font});
    }
    if (content.fonts.empty()) content.fonts.push_back("Helvetica");
    // Word gets every character the page holds: the editor's ASCII clean-up
    // of quotes, dashes and ligatures stays out of the export.
    constexpr auto kept = text::Typography::Kept;
    for (auto& run : text::join_text_lines(text::read_text_runs(api, tp->get(), chars, kept), kept)) {
      std::string t = text::normalize_recognized_text(text::trim_ws(run.text), kept);
      if (text::is_blank(t)) continue;
      content.segments.push_back(layout::Segment{std::move(t), {run.x, run.y, run.x + run.width, run.y + run.height},
                                                 run.baseline, run.font_size, std::move(run.font_name)});
    }
  }
  for (auto& v : engine::form_values(api, doc, page.value())) {
    // A field that sizes its text to fit: about the widget's height.
    const double height = v.top - v.bottom;
    const double size = v.font_size > 0 ? v.font_size : std::clamp(0.7 * height, 4.0, 12.0);
    const double width = 0.5 * size * double(text::utf8_to_u32(v.text).size()) + 2;
    const double baseline = v.bottom + std::max(0.0, (height - size) / 2) + 0.2 * size;
    content.fields.push_back(layout::Segment{std::move(v.text), {v.left, v.bottom, std::min<double>(v.right, v.left + width), v.top},
                                             baseline, size, "Helvetica", true});
  }
  auto take = [&](papi::FPDF_PAGEOBJECT object, int type, const layout::Box& box) {
    if (type == papi::FPDF_PAGEOBJ_PATH) {
      add_rules(api, object, box, content.rules);
    } else if (box.width() >= 4 && box.height() >= 4 && why.empty()) {
      auto picture =
          engine::picture_file(api, doc, page.value(), object, budget.max_pixels, budget.max_decode_pixels);
      if (picture.ok()) content.pictures.push_back({box, std::move(picture->bytes), picture->jpeg});
      else why = "Immagine di pagina " + std::to_string(index + 1) + " non convertibile: " + picture.error().text;
    }
  };
  const papi::FS_MATRIX identity{1, 0, 0, 1, 0, 0};
  const int n = api.FPDFPage_CountObjects(page->get());
  for (int i = 0; i < n; ++i)
    if (papi::FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page->get(), i))
      for_each_drawing(api, object, identity, 0, take);
  // A searchable scan: its picture shows the text that its invisible
  // layer holds, and Word gets the picture once, not also that text.
  if (hidden_text && !content.pictures.empty()) {
    content.segments.clear();
    content.glyphs.clear();
  }
  return content;
}

// What write_docx answers when the application went away: no file, no answer.
constexpr const char* kParentGone = "\x01";

// Writes the document's DOCX over `output`; the error, or "" when it was
// written. Each page's pictures go to the file as the page is read: the
// converter holds one page's, whatever the document's count. Nothing is
// left beside `output` on a failure.
std::string write_docx(const engine::bindings::Pdfium& api, const engine::Document& doc, const std::string& input,
                       const std::string& output) {
  namespace fs_util = kavro_desktop_lib::fs_util;
  namespace helper = kavro_desktop_lib::helper_program;
  helper::expect_partial_output();
  auto file = fs_util::AtomicFile::create(output, fs_util::permission_limit({input}));
  if (!file.ok()) {
    helper::remove_partial_output("");
    return "Impossibile scrivere il file: " + file.error().message();
  }
  helper::remove_partial_output(file->temp_path());
  struct Forget {
    ~Forget() { helper::remove_partial_output(""); }
  } forget;
  struct WriteFailed {
    std::string why;
  };
  const PictureBudget budget = PictureBudget::of_this_process();
  try {
    kavro_desktop_lib::pdf::convert::DocxWriter docx([&](std::string_view bytes) {
      if (auto written = file->write(bytes); !written.ok()) throw WriteFailed{written.error().message()};
    });
    // A page of text waits for the next, so that a paragraph running over
    // its end is joined back; a page with pictures goes out at once.
    std::optional<std::pair<layout::PageFlow, DocxPageSize>> held;
    const int pages = doc.page_count();
    for (int i = 0; i < pages; ++i) {
      std::string why;
      DocxPageSize size;
      auto page = read_page(api, doc, i, budget, size, why);
      if (!why.empty()) return why;
      const bool pictures = !page.pictures.empty();
      layout::PageFlow flow = layout::lay_out_page(std::move(page));
      if (held) {
        layout::join_over_page_break(held->first, flow);
        docx.add_page(held->first.elements, held->second);
        held.reset();
      }
      if (pictures) docx.add_page(flow.elements, size);
      else held.emplace(std::move(flow), size);
    }
    if (held) docx.add_page(held->first.elements, held->second);
    docx.finish();
  } catch (const WriteFailed& e) {
    return "Impossibile scrivere il file: " + e.why;
  } catch (const std::exception& e) {
    return std::string("Creazione DOCX fallita: ") + e.what();
  }
  // An application that has gone away gets no file after it.
  if (!helper::parent_alive()) return kParentGone;
  auto committed = file->commit();
  if (!committed.ok()) return "Impossibile scrivere il file: " + committed.error().message();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  namespace helper = kavro_desktop_lib::helper_program;
  helper::note_parent();
  helper::answer_out_of_memory(
      error_text("Conversione interrotta: memoria insufficiente, il documento supera il limite di memoria del convertitore"));
  if (argc != 3) fail("Uso: pdf2docx-convert INPUT.pdf OUTPUT.docx");
  const std::string input = argv[1], output = argv[2];
  if (auto res = kavro_desktop_lib::resource_dir()) engine::bindings::set_extra_search_dirs({*res});
  const auto* api = engine::bindings::pdfium();
  if (!api) fail("PDFium non disponibile");

  auto doc = engine::Document::open_file(*api, input);
  if (!doc.ok()) fail("Impossibile aprire il PDF: " + doc.error().text);
  // Any failure is answered once the temporary file is gone.
  const std::string why = write_docx(*api, doc.value(), input, output);
  if (why == kParentGone) return 1;
  if (!why.empty()) fail(why);
  return 0;
}

// ocr-process INPUT OUTPUT --lang LANG --dpi DPI: makes a scanned PDF
// searchable. Each page without text is rendered with PDFium at DPI, or
// at its largest picture's own resolution where that is finer (within the
// helper's memory),
// recognised with Tesseract, and given an invisible text layer, line by
// line, over its own content, which is kept unchanged; pages that carry
// text already are left as they are. A signed file gets the layer as an
// incremental update, so its signatures still verify. Reports on standard output, one JSON object a line:
//   {"progress": {"current_page": i, "total_pages": n, "status": "..."}}
//   {"error": "..."}                                  (then exit 1)
//   {"success": true, "pages_processed": n, "output_path": "..."}  (exit 0)
// The output is written to a temporary file beside it and renamed over it,
// so OUTPUT may be INPUT and a failure leaves it as it was.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "engine/bindings.h"
#include "engine/handles.h"
#include "engine/render.h"
#include "src/pdf/document/output_target.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/ocr/ocr_text_layer.h"
#include "src/pdf/document/output_check.h"
#include "src/util/fs_util.h"
#include "src/util/helper_program.h"
#include "src/util/resource_dir.h"

namespace {

namespace engine = kavro_pdf_engine;
namespace layer = kavro_desktop_lib::pdf::ocr_layer;
using json = nlohmann::ordered_json;

std::mutex out_mutex;

void say(const json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
}

[[noreturn]] void fail(const std::string& message, int code = 1) {
  say(json{{"error", message}});
  std::exit(code);
}

struct Options {
  std::string input, output, lang = "eng";
  int dpi = 150;
};

Options parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--lang" || a == "--dpi") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--lang") o.lang = v;
      else {
        char* end = nullptr;
        long d = std::strtol(v.c_str(), &end, 10);
        if (!end || *end || d < 36 || d > 600) fail("Risoluzione OCR non valida: " + v, 2);
        o.dpi = static_cast<int>(d);
      }
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) fail("Uso: ocr-process INPUT OUTPUT --lang LINGUA --dpi DPI", 2);
  o.input = positional[0];
  o.output = positional[1];
  return o;
}

// The page as 8-bit grey at `scale` pixels per point, within the render limits.
struct GreyPage {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  double scale = 0;
};

// The scale (pixels per point) the page's largest picture is drawn at: a
// scan placed smaller than its pixels is read at its own resolution. 0
// without a picture.
double largest_picture_scale(const engine::bindings::Pdfium& api, const engine::Page& page) {
  double largest = 0, scale = 0;
  const int n = api.FPDFPage_CountObjects(page.get());
  for (int i = 0; i < n; ++i) {
    kavro_pdf_engine::pdfium_api::FPDF_PAGEOBJECT object = api.FPDFPage_GetObject(page.get(), i);
    if (!object || api.FPDFPageObj_GetType(object) != kavro_pdf_engine::pdfium_api::FPDF_PAGEOBJ_IMAGE) continue;
    float l, b, r, t;
    kavro_pdf_engine::pdfium_api::FPDF_IMAGEOBJ_METADATA meta{};
    if (!api.FPDFPageObj_GetBounds(object, &l, &b, &r, &t) || !api.FPDFImageObj_GetImageMetadata(object, page.get(), &meta))
      continue;
    const double area = double(r - l) * double(t - b);
    const double dpi = std::max(meta.horizontal_dpi, meta.vertical_dpi);
    if (area > largest && std::isfinite(dpi) && dpi > 0) {
      largest = area;
      scale = dpi / 72.0;
    }
  }
  return scale;
}

// Renders page `index` at `wanted_scale`, or at its largest picture's own
// scale when that is finer and the page's pixels stay within `max_pixels`.
bool render_grey(const engine::Document& doc, int index, double wanted_scale, double max_pixels, GreyPage& out,
                 std::string& why) {
  engine::render::RgbaImage rgba;
  {
    engine::bindings::PdfiumGuard guard;
    auto page = doc.load_page(index);
    if (!page.ok()) {
      why = page.error().text;
      return false;
    }
    double w = page->width(), h = page->height();
    double scale = wanted_scale;
    if (const double own = largest_picture_scale(doc.api(), page.value()); own > scale)
      scale = std::max(scale, std::min(own, std::sqrt(max_pixels / std::max(w * h, 1.0))));
    // A page too large for the limits at this resolution is read at the largest scale that fits.
    double side = std::max(w, h) * scale;
    if (side > engine::render::MAX_RENDER_SIDE) scale *= engine::render::MAX_RENDER_SIDE / side;
    double area = w * h * scale * scale;
    if (area > double(engine::render::MAX_RENDER_PIXELS)) scale *= std::sqrt(double(engine::render::MAX_RENDER_PIXELS) / area);
    uint32_t pw = engine::render::scaled_pixels_u32(float(w), float(scale));
    uint32_t ph = engine::render::scaled_pixels_u32(float(h), float(scale));
    if (auto valid = engine::render::validate_render_dimensions(pw, ph); !valid.ok()) {
      why = valid.error().display();
      return false;
    }
    auto r = engine::render::render_rgba(doc, page.value(), pw, ph);
    if (!r.ok()) {
      why = r.error().text;
      return false;
    }
    rgba = std::move(r).value();
    out.scale = double(pw) / w;
  }
  out.width = int(rgba.width);
  out.height = int(rgba.height);
  const size_t n = size_t(rgba.width) * rgba.height;
  out.pixels.resize(n);
  const uint8_t* p = rgba.pixels.get();
  for (size_t i = 0; i < n; ++i, p += 4) out.pixels[i] = uint8_t((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
  return true;
}

// Tesseract's lines with their words, in points on the page as shown, in
// its reading order (block by block, column by column).
std::vector<layer::Line> recognise(tesseract::TessBaseAPI& ocr, const GreyPage& page) {
  ocr.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
  ocr.SetSourceResolution(int(std::lround(page.scale * 72)));
  std::vector<layer::Line> lines;
  if (ocr.Recognize(nullptr) != 0) return lines;
  std::unique_ptr<tesseract::ResultIterator> it(ocr.GetIterator());
  if (!it || it->Empty(tesseract::RIL_WORD)) {
    ocr.Clear();
    return lines;
  }
  const double s = page.scale, h_pt = page.height / s;
  int block = 0;
  do {
    if (it->IsAtBeginningOf(tesseract::RIL_BLOCK)) ++block;
    if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || lines.empty()) {
      layer::Line line;
      int l, t, r, b;
      if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
      line.block = block;
      // The row's height from descenders to ascenders, from its letters'
      // statistics: steadier from line to line than the box.
      float row_height = 0, descenders = 0, ascenders = 0;
      it->RowAttributes(&row_height, &descenders, &ascenders);
      if (std::isfinite(row_height) && row_height > 0) line.size = row_height / s;
      line.left = l / s;
      line.right = r / s;
      line.top = h_pt - t / s;
      line.bottom = h_pt - b / s;
      int x1, y1, x2, y2;
      if (it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2)) {
        line.baseline_x0 = x1 / s;
        line.baseline_y0 = h_pt - y1 / s;
        line.baseline_x1 = x2 / s;
        line.baseline_y1 = h_pt - y2 / s;
      } else {
        line.baseline_x0 = line.left;
        line.baseline_x1 = line.right;
        line.baseline_y0 = line.baseline_y1 = line.bottom;
      }
      lines.push_back(std::move(line));
    }
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text || !text[0]) continue;
    int l, t, r, b;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    lines.back().words.push_back(layer::Word{text.get(), l / s, r / s});
  } while (it->Next(tesseract::RIL_WORD));
  ocr.Clear();
  return lines;
}

// A page carries text when that text would make it searchable: a few words
// of real text (a watermark "Copia", a stamp, a page number) do not, and the
// page is still recognised, its layer added beside that text.
constexpr int kSearchableWords = 5;

// True when the page already carries searchable text: OCR would only add a
// second copy of it.
bool page_has_text(const engine::Document& doc, int index) {
  engine::bindings::PdfiumGuard guard;
  auto page = doc.load_page(index);
  if (!page.ok()) return false;
  auto text = engine::TextPage::load(page.value());
  if (!text.ok()) return false;
  const auto* api = engine::bindings::pdfium();
  const int n = api->FPDFText_CountChars(text->get());
  int words = 0;
  bool in_word = false;
  for (int i = 0; i < n; ++i) {
    unsigned c = api->FPDFText_GetUnicode(text->get(), i);
    const bool letter = c > 0x20 && c != 0xA0 && c != 0xFFFE && c != 0xFFFF;
    if (letter && !in_word && ++words >= kSearchableWords) return true;
    in_word = letter;
  }
  return false;
}

// Tesseract's glyph-less font (pdf.ttf beside its language data), for the
// text layer; empty when it is not there.
std::string glyphless_font_program(const char* datapath) {
  if (!datapath || !*datapath) return {};
  std::string dir = datapath;
  if (dir.back() != '/') dir += '/';
  auto bytes = kavro_desktop_lib::fs_util::read_file(dir + "pdf.ttf");
  return bytes.ok() && bytes->size() < (1u << 20) ? std::move(bytes).value() : std::string();
}

json progress(int current, int total, const std::string& status) {
  json p = json::object();
  p["current_page"] = current;
  p["total_pages"] = total;
  p["status"] = status;
  return json{{"progress", p}};
}

}  // namespace

int main(int argc, char** argv) {
  // Pages are recognised in parallel, one Tesseract per thread; its own
  // OpenMP threads would only compete with them (and spin on a busy
  // machine). OpenMP reads its limit when it is loaded, before main, so the
  // program starts itself again once with the limit in its environment.
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);
  }
  namespace helper = kavro_desktop_lib::helper_program;
  helper::note_parent();
  helper::answer_out_of_memory(
      json{{"error", "OCR interrotto: memoria insufficiente, il documento supera il limite di memoria del processore OCR"}}
          .dump(-1, ' ', false, json::error_handler_t::replace));
  Options opt = parse(argc, argv);
  // The output is checked before any page is read: a folder there would
  // only be refused after the whole recognition.
  if (auto ok = kavro_desktop_lib::pdf::convert::refuse_folder_output(opt.output); !ok.ok()) fail(ok.error().message());

  // The language is checked first, like every other argument; the probe
  // also tells where Tesseract's data, and its glyph-less font, lie.
  std::string font_program;
  {
    tesseract::TessBaseAPI probe;
    if (probe.Init(nullptr, opt.lang.c_str(), tesseract::OEM_LSTM_ONLY) != 0) fail("Lingua OCR non disponibile: " + opt.lang);
    font_program = glyphless_font_program(probe.GetDatapath());
    probe.End();
  }

  if (auto res = kavro_desktop_lib::resource_dir()) engine::bindings::set_extra_search_dirs({*res});
  const auto* api = engine::bindings::pdfium();
  if (!api) fail("PDFium non disponibile");

  auto bytes = kavro_desktop_lib::fs_util::read_file(opt.input);
  if (!bytes.ok()) fail("Impossibile leggere il PDF: " + bytes.error().message());
  auto pdf = kavro_desktop_lib::pdf::document::load_qpdf_bytes(*bytes, opt.input);
  if (!pdf.ok()) fail("PDF non valido: " + pdf.error().message());
  auto doc = engine::Document::open_memory(*api, *bytes);
  if (!doc.ok()) fail("Impossibile aprire il PDF: " + doc.error().text);

  const int total = doc->page_count();
  if (int(QPDFPageDocumentHelper(*pdf.value()).getAllPages().size()) != total)
    fail("Il PDF ha un albero delle pagine danneggiato");

  // Pages that carry text already are left as they are.
  std::vector<char> has_text(size_t(std::max(total, 0)));
  int with_text = 0;
  for (int i = 0; i < total; ++i) with_text += (has_text[size_t(i)] = page_has_text(doc.value(), i)) ? 1 : 0;
  if (total > 0 && with_text == total)
    fail("Tutte le pagine del documento contengono già testo: nessuna pagina da riconoscere");

  const double scale = opt.dpi / 72.0;
  std::vector<std::vector<layer::Line>> lines(size_t(std::max(total, 0)));
  std::atomic<int> next{0}, done{0};
  std::mutex error_mutex;
  std::string error;
  unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), unsigned(std::max(total - with_text, 1))));
  threads = std::min(threads, 8u);
  // Each worker's page may take a share of the address space the helper
  // runs under: its render (RGBA), the grey copy and Tesseract's images of
  // it, some 24 bytes a pixel together, in half of the space.
  double page_pixels = double(uint64_t(4) << 30);
  if (rlimit limit{}; ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) page_pixels = double(limit.rlim_cur);
  page_pixels /= 2.0 * 24.0 * double(threads);

  say(progress(0, total, "Avvio OCR…"));
  auto worker = [&] {
    tesseract::TessBaseAPI ocr;
    if (ocr.Init(nullptr, opt.lang.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
      std::lock_guard lock(error_mutex);
      if (error.empty()) error = "Lingua OCR non disponibile: " + opt.lang;
      return;
    }
    ocr.SetPageSegMode(tesseract::PSM_AUTO);
    for (int i; (i = next++) < total;) {
      {
        std::lock_guard lock(error_mutex);
        if (!error.empty()) return;
      }
      const std::string of_total = " di " + std::to_string(total);
      if (has_text[size_t(i)]) {
        int finished = ++done;
        say(progress(finished, total, "Pagina " + std::to_string(i + 1) + of_total + " già con testo: lasciata com'è"));
        continue;
      }
      GreyPage page;
      std::string why;
      if (!render_grey(doc.value(), i, scale, page_pixels, page, why)) {
        std::lock_guard lock(error_mutex);
        if (error.empty()) error = "Rendering della pagina " + std::to_string(i + 1) + " fallito: " + why;
        return;
      }
      lines[size_t(i)] = recognise(ocr, page);
      int finished = ++done;
      say(progress(finished, total, "Pagina " + std::to_string(i + 1) + of_total + " riconosciuta"));
    }
    ocr.End();
  };
  // What a page's work throws is that work's failure, never the end of
  // the process while other threads run.
  auto guarded_worker = [&] {
    try {
      worker();
    } catch (const std::exception& e) {
      std::lock_guard lock(error_mutex);
      if (error.empty()) error = std::string("Errore interno: ") + e.what();
    } catch (...) {
      std::lock_guard lock(error_mutex);
      if (error.empty()) error = "Errore interno";
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(guarded_worker);
  for (auto& t : pool) t.join();
  if (!error.empty()) fail(error);

  auto edit = [&](QPDF& q) -> kavro_desktop_lib::Status {
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    if (int(pages.size()) != total) return kavro_desktop_lib::KavroError::pdf("Il PDF ha un albero delle pagine danneggiato");
    try {
      layer::GlyphlessFont font(q, font_program);
      for (int i = 0; i < total; ++i) layer::add_text_layer(q, pages[size_t(i)].getObjectHandle(), lines[size_t(i)], font);
      font.finish();
    } catch (const std::exception& e) {
      return kavro_desktop_lib::KavroError::pdf(std::string("Scrittura del testo OCR fallita: ") + e.what());
    }
    return kavro_desktop_lib::ok_status();
  };
  const mode_t most_open = kavro_desktop_lib::fs_util::permission_limit({opt.input});
  // The text layer goes onto the pages there are: the output holds them all.
  const auto same_pages = kavro_desktop_lib::pdf::output_check::verifier({opt.input, uint64_t(total), {}, {}});
  // A signed document gets the text layer as a revision of its own, so its
  // signatures still verify.
  std::optional<std::string> updated;
  if (kavro_desktop_lib::pdf::incremental::has_signatures(*bytes)) {
    auto r = kavro_desktop_lib::pdf::incremental::edit_incrementally(std::move(bytes).value(), opt.input, edit);
    if (!r.ok()) fail(r.error().message());
    updated = std::move(r).value();
  }
  if (updated) {
    if (!helper::parent_alive()) return 1;
    auto written = kavro_desktop_lib::fs_util::write_file_atomic(opt.output, *updated, most_open, same_pages);
    if (!written.ok()) fail("Salvataggio PDF fallito: " + written.error().message());
  } else {
    if (auto edited = edit(*pdf.value()); !edited.ok()) fail(edited.error().message());
    if (!helper::parent_alive()) return 1;
    auto saved = kavro_desktop_lib::pdf::document::save_qpdf(*pdf.value(), opt.output, false, most_open, same_pages);
    if (!saved.ok()) fail("Salvataggio PDF fallito: " + saved.error().message());
  }
  json answer = json::object();
  answer["success"] = true;
  answer["pages_processed"] = total;
  answer["output_path"] = opt.output;
  say(answer);
  return 0;
}

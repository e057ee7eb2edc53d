// ocr-process INPUT OUTPUT --lang LANG --dpi DPI: makes a scanned PDF
// searchable. Each page is rendered with PDFium at DPI, recognised with
// Tesseract, and given an invisible text layer over its own content, which
// is kept unchanged. Reports on standard output, one JSON object a line:
//   {"progress": {"current_page": i, "total_pages": n, "status": "..."}}
//   {"error": "..."}                                  (then exit 1)
//   {"success": true, "pages_processed": n, "output_path": "..."}  (exit 0)
// The output is written to a temporary file beside it and renamed over it,
// so OUTPUT may be INPUT and a failure leaves it as it was.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <iostream>
#include <memory>
#include <mutex>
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
#include "src/fs_util.h"
#include "src/pdf/document.h"
#include "src/pdf/ocr_text_layer.h"
#include "src/resource_dir.h"

namespace {

namespace engine = kavro_pdf_engine;
namespace layer = kavro_desktop_lib::pdf::ocr_layer;
using nlohmann::json;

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

bool render_grey(const engine::Document& doc, int index, double wanted_scale, GreyPage& out, std::string& why) {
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

std::vector<layer::Word> recognise(tesseract::TessBaseAPI& ocr, const GreyPage& page) {
  ocr.SetImage(page.pixels.data(), page.width, page.height, 1, page.width);
  ocr.SetSourceResolution(int(std::lround(page.scale * 72)));
  std::vector<layer::Word> words;
  if (ocr.Recognize(nullptr) != 0) return words;
  std::unique_ptr<tesseract::ResultIterator> it(ocr.GetIterator());
  if (!it) return words;
  const double h_pt = page.height / page.scale;
  do {
    std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
    if (!text || !text[0]) continue;
    int l, t, r, b;
    if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
    layer::Word w;
    w.text = text.get();
    w.left = l / page.scale;
    w.right = r / page.scale;
    w.top = h_pt - t / page.scale;
    w.bottom = h_pt - b / page.scale;
    int x1, y1, x2, y2;
    w.baseline = it->Baseline(tesseract::RIL_WORD, &x1, &y1, &x2, &y2) ? h_pt - y1 / page.scale : w.bottom;
    words.push_back(std::move(w));
  } while (it->Next(tesseract::RIL_WORD));
  ocr.Clear();
  return words;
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
  Options opt = parse(argc, argv);

  if (auto res = kavro_desktop_lib::resource_dir()) engine::bindings::set_extra_search_dirs({*res});
  const auto* api = engine::bindings::pdfium();
  if (!api) fail("PDFium non disponibile");

  auto bytes = kavro_desktop_lib::fs_util::read_file(opt.input);
  if (!bytes.ok()) fail("Impossibile leggere il PDF: " + bytes.error().message());
  auto pdf = kavro_desktop_lib::pdf::document::load_qpdf_bytes(*bytes, opt.input);
  if (!pdf.ok()) fail("PDF non valido: " + pdf.error().message());
  auto doc = engine::Document::open_memory(*api, std::move(bytes).value());
  if (!doc.ok()) fail("Impossibile aprire il PDF: " + doc.error().text);

  const int total = doc->page_count();
  std::vector<QPDFObjectHandle> pages;
  for (auto& p : QPDFPageDocumentHelper(*pdf.value()).getAllPages()) pages.push_back(p.getObjectHandle());
  if (int(pages.size()) != total) fail("Il PDF ha un albero delle pagine danneggiato");

  const double scale = opt.dpi / 72.0;
  std::vector<std::vector<layer::Word>> words(size_t(std::max(total, 0)));
  std::atomic<int> next{0}, done{0};
  std::mutex error_mutex;
  std::string error;
  unsigned threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), unsigned(std::max(total, 1))));
  threads = std::min(threads, 8u);

  say(json{{"progress", {{"current_page", 0}, {"total_pages", total}, {"status", "Avvio OCR…"}}}});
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
      GreyPage page;
      std::string why;
      if (!render_grey(doc.value(), i, scale, page, why)) {
        std::lock_guard lock(error_mutex);
        if (error.empty()) error = "Rendering della pagina " + std::to_string(i + 1) + " fallito: " + why;
        return;
      }
      words[size_t(i)] = recognise(ocr, page);
      int finished = ++done;
      say(json{{"progress",
                {{"current_page", finished},
                 {"total_pages", total},
                 {"status", "Pagina " + std::to_string(finished) + " di " + std::to_string(total) + " riconosciuta"}}}});
    }
    ocr.End();
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
  if (!error.empty()) fail(error);

  try {
    for (int i = 0; i < total; ++i) layer::add_text_layer(*pdf.value(), pages[size_t(i)], words[size_t(i)]);
  } catch (const std::exception& e) {
    fail(std::string("Scrittura del testo OCR fallita: ") + e.what());
  }
  auto saved = kavro_desktop_lib::pdf::document::save_qpdf(*pdf.value(), opt.output);
  if (!saved.ok()) fail("Salvataggio PDF fallito: " + saved.error().message());
  say(json{{"success", true}, {"pages_processed", total}, {"output_path", opt.output}});
  return 0;
}

#include "src/pdf/ocr_text_layer.h"

#include <algorithm>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "src/pdf/annotations/content_builder.h"
#include "src/pdf/annotations/content_stream_fonts.h"
#include "src/pdf/annotations/page_overlay.h"
#include "src/pdf/annotations/resources.h"
#include "src/pdf/page_geometry.h"
#include "src/pdf/winansi.h"

namespace kavro_desktop_lib::pdf::ocr_layer {

namespace {

using OH = QPDFObjectHandle;
namespace ann = annotations;

// Width of WinAnsi bytes in text-space units per point of font size.
double text_width(const std::optional<ann::LarghezzeFont>& widths, const std::string& bytes) {
  double units = 0;
  for (unsigned char c : bytes) units += widths ? widths->width_of(c) : 500.0;
  return units / 1000.0;
}

}  // namespace

void add_text_layer(QPDF& pdf, OH page, const std::vector<Word>& words) {
  if (words.empty()) return;
  OH font = pdf.makeIndirectObject(
      OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  auto widths = ann::LarghezzeFont::dal_dizionario(pdf, font);
  std::string restore = ann::enclose_page_content(pdf, page);
  OH resources = ann::page_resources_for_write(page);
  std::string font_name = ann::add_unique_resource(resources, "/Font", "KavroOcrF1", font);

  auto frame = page_geometry::page_frame(page);
  auto m = page_geometry::display_to_user_matrix(frame);
  ann::ContentBuilder c;
  c.op("q");
  for (double v : m) c.num(v);
  c.op("cm");
  c.op("BT");
  c.integer(3).op("Tr");
  for (const auto& w : words) {
    std::string bytes = text::to_winansi(w.text);
    double height = w.top - w.bottom, width = w.right - w.left;
    if (bytes.empty() || !(height > 0) || !(width > 0)) continue;
    double size = std::max(height, 1.0);
    double natural = text_width(widths, bytes) * size;
    double stretch = natural > 0 ? std::clamp(100.0 * width / natural, 1.0, 10000.0) : 100.0;
    c.name(font_name).num(size).op("Tf");
    c.num(stretch).op("Tz");
    c.integer(1).integer(0).integer(0).integer(1).num(w.left).num(w.baseline).op("Tm");
    c.string(bytes).op("Tj");
  }
  c.op("ET");
  c.op("Q");
  QPDFPageObjectHelper(page).addPageContents(OH::newStream(&pdf, restore + c.bytes()), false);
}

}  // namespace kavro_desktop_lib::pdf::ocr_layer

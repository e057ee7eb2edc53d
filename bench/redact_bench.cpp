// Redaction speed on a long document, run by hand:
//   build/bench/bench_redact_bench [pages] [runs]
// Times, on the same input, a plain `qpdf in.pdf out.pdf` (the floor: a full
// rewrite), apply_redactions of a box over text on page 1, and of a box over
// page 1's pictures: that one replaces them by copies, so every page is read
// to learn whether another one still draws the originals before they leave
// the file. Then a 20-page scan (one grey 1700 × 2200 picture a page, Flate,
// or JPEG, drawn turned by 1° as a skewed scan is) with a box on every page.
// Each figure is the median of `runs` (default 5) runs, wall clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>

#include "src/pdf/images/jpeg_codec.h"
#include "src/pdf/redaction/redact.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_desktop_lib::pdf::annotations;
using OH = QPDFObjectHandle;

namespace {

double median_wall(int runs, const std::function<bool()>& run) {
  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  return wall[wall.size() / 2];
}

RedactionArea box(double x, double y, double w, double h) {
  RedactionArea a;
  a.x = x, a.y = y, a.width = w, a.height = h, a.color = "#000000";
  return a;
}

// `pages` pages of A4, each drawing one grey scan of text-like stripes
// across the page, turned by 1°.
void write_scan(const std::string& path, int pages, bool jpeg) {
  const uint32_t w = 1700, h = 2200;
  std::string samples(size_t(w) * h, '\xff');
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if ((y / 12) % 3 == 0 && (x / 9) % 7 != 0) samples[size_t(y) * w + x] = char(40 + (x * 7 + y) % 60);
  std::string data = samples;
  if (jpeg) {
    std::string err;
    data = *encode_jpeg(RasterImage{w, h, 1, samples, false}, 85, &err);
  }
  QPDF q;
  q.emptyPDF();
  QPDFPageDocumentHelper pages_helper(q);
  const double t = 1.0 * M_PI / 180, sw = 595, sh = 842;
  char cm[160];
  std::snprintf(cm, sizeof cm, "q %.5f %.5f %.5f %.5f %.3f %.3f cm /Im0 Do Q", sw * std::cos(t), sw * std::sin(t),
                -sh * std::sin(t), sh * std::cos(t), 10.0, 0.0);
  for (int i = 0; i < pages; ++i) {
    OH img = q.newStream(data);
    img.replaceDict(OH::parse("<< /Type /XObject /Subtype /Image /Width 1700 /Height 2200 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8 >>"));
    if (jpeg) img.replaceStreamData(data, OH::newName("/DCTDecode"), OH::newNull());
    OH page = q.makeIndirectObject(OH::parse("<< /Type /Page /MediaBox [0 0 595 842] >>"));
    OH res = OH::newDictionary();
    OH xo = OH::newDictionary();
    xo.replaceKey("/Im0", img);
    res.replaceKey("/XObject", xo);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", q.newStream(cm));
    pages_helper.addPage(QPDFPageObjectHelper(page), false);
  }
  QPDFWriter wr(q, path.c_str());
  wr.setStreamDataMode(qpdf_s_compress);
  wr.write();
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  kavro_test::TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  kavro_test::PdfShape shape;
  shape.pages = pages;
  shape.images = true;  // page 1 draws a JPEG and a Flate image
  kavro_test::write_pdf(in, shape);

  const double floor = median_wall(runs, [&] { return kavro_test::run_command({"qpdf", in, out}).exit_code == 0; });
  // "alpha beta gamma" at 680 pt: text only, no copies.
  const double text = median_wall(runs, [&] { return apply_redactions(in, out, {box(0.1, 0.13, 0.3, 0.03)}).ok(); });
  // Both pictures (y 300..420 pt): copies, then the walk over every page.
  const double pictures = median_wall(runs, [&] { return apply_redactions(in, out, {box(0.1, 0.46, 0.6, 0.16)}).ok(); });

  double scans[2];
  for (int jpeg = 0; jpeg < 2; ++jpeg) {
    const std::string scan = dir.file(jpeg ? "scan-jpeg.pdf" : "scan-flate.pdf");
    write_scan(scan, 20, jpeg != 0);
    std::vector<RedactionArea> boxes;
    for (uint32_t p = 0; p < 20; ++p) {
      boxes.push_back(box(0.2, 0.3, 0.4, 0.05));
      boxes.back().page = p;
    }
    scans[jpeg] = median_wall(runs, [&] { return apply_redactions(scan, out, boxes).ok(); });
  }

  std::printf("%d pages, median of %d runs\n", pages, runs);
  std::printf("%-44s %9s %9s\n", "operation", "wall s", "ratio");
  std::printf("%-44s %9.3f %9.2f\n", "qpdf in.pdf out.pdf (floor)", floor, 1.0);
  std::printf("%-44s %9.3f %9.2f\n", "apply_redactions, text on page 1", text, text / floor);
  std::printf("%-44s %9.3f %9.2f\n", "apply_redactions, pictures on page 1", pictures, pictures / floor);
  std::printf("%-44s %9.3f\n", "apply_redactions, 20-page scan, Flate", scans[0]);
  std::printf("%-44s %9.3f\n", "apply_redactions, 20-page scan, JPEG", scans[1]);
  return 0;
}

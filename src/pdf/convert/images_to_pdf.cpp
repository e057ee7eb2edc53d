/*
 * Builds a PDF from image files, one page per decoded picture. Path and margin checks come first;
 * then each file is read and its bytes choose the JPEG or the raster route. Both routes yield
 * Embedded values, whose image data has moved to the spill file. add_image_page turns each into a
 * page, with page_size_for giving the sheet and image_placement the matrix. The output is created
 * once all pages exist, and the spill file has to last until qpdf has written them.
 */
#include "src/pdf/convert/images_to_pdf.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/content/content_builder.h"
#include "src/pdf/images/compressed_picture.h"
#include "src/pdf/images/image_xobject.h"
#include "src/pdf/images/jpeg_codec.h"
#include "src/pdf/images/outside_pictures.h"
#include "src/pdf/document/output_target.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/qpdf_file_io.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::convert {

namespace {

using OH = QPDFObjectHandle;

// For messages: the part after the last slash, or the whole text when there is none.
std::string file_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The message names the bare file, while the details carry the whole path.
KavroError decode_failed(const std::string& path, const std::string& why) {
  // Coded, with the file, so the page tells it in its own words.
  return KavroError::pdf_coded("invalid_picture", "Decodifica immagine fallita: " + file_name(path) + ": " + why)
      .with_details({{"file", path}});
}

// One image ready to embed: its XObject and how it is shown.
struct Embedded {
  OH xobject;
  uint32_t shown_w = 0, shown_h = 0;  // after the EXIF orientation
  // An EXIF value from 1 to 8. embed_raster leaves it at 1, so its pictures are drawn as decoded.
  int orientation = 1;
};

// Wraps the JPEG's own bytes in an image object without decoding the pixels. The header is
// inspected first, because size, colour space and orientation all come from it.
Result<Embedded> embed_jpeg(QPDF& pdf, qpdf_file_io::SpillFile& spill, const std::string& path, std::string bytes) {
  std::string why;
  auto info = annotations::inspect_jpeg(bytes, &why);
  if (!info) return decode_failed(path, why);
  // Widened to 64 bits before multiplying, so the product cannot wrap. 10000 x 10000 is just
  // allowed; 12000 x 9000, at 108 million, is refused.
  if (uint64_t(info->width) * info->height > kMaxImagePixels)
    return decode_failed(path, "immagine troppo grande (" + std::to_string(info->width) + "x" +
                                   std::to_string(info->height) + " pixel)");
  // Component counts other than 1 and 4 are taken as RGB.
  const char* cs = info->components == 1 ? "/DeviceGray" : info->components == 4 ? "/DeviceCMYK" : "/DeviceRGB";
  Embedded e;
  e.xobject = annotations::image_xobject(pdf, std::move(bytes), info->width, info->height, cs);
  // Tells readers that the stream's data is JPEG; without it the compressed bytes would be read as
  // raw samples.
  e.xobject.getDict().replaceKey("/Filter", OH::newName("/DCTDecode"));
  // Four pairs, one for each CMYK component, and each pair maps the samples backwards to undo the
  // inversion.
  if (info->adobe_inverted) e.xobject.getDict().replaceKey("/Decode", OH::parse("[1 0 1 0 1 0 1 0]"));
  KAVRO_CHECK(spill.take(e.xobject));
  e.orientation = info->orientation;
  // Orientations 5 to 8 exchange the axes: a 4000 x 3000 photo with orientation 6 is shown at 3000
  // x 4000, and the page has to be measured by that.
  bool turned = info->orientation >= 5;
  e.shown_w = turned ? info->height : info->width;
  e.shown_h = turned ? info->width : info->height;
  return e;
}

// Every picture of a non-JPEG file (a multi-page TIFF has several), each
// its own page: each is compressed as soon as it is decoded and moved into
// the spill file, so one picture at most is held at any time, whatever the
// page count.
Result<std::vector<Embedded>> embed_raster(QPDF& pdf, qpdf_file_io::SpillFile& spill, const std::string& path,
                                           const std::string& bytes) {
  std::vector<Embedded> out;
  // The callback runs for one picture at a time and returns a failure to the reader through its
  // Status.
  auto read = annotations::read_outside_pictures(bytes, kMaxImagePixels, false, [&](annotations::CompressedPicture&& p) -> Status {
    Embedded e;
    e.shown_w = p.width;
    e.shown_h = p.height;
    e.xobject = annotations::picture_xobject(pdf, std::move(p));
    // The soft mask is a stream of its own, so moving the image alone would leave the mask's data
    // in memory. An opaque picture has no such key, and the test then fails.
    if (OH mask = e.xobject.getDict().getKey("/SMask"); mask.isStream()) KAVRO_CHECK(spill.take(mask));
    KAVRO_CHECK(spill.take(e.xobject));
    out.push_back(std::move(e));
    return ok_status();
  });
  // Pictures already collected are given up when the read fails, so a file yields all its pages or
  // an error.
  if (!read.ok()) return decode_failed(path, read.error().message());
  return out;
}

// How the image's unit square lands on the shown picture's unit square for
// each EXIF orientation: p = pu*u + pv*v + p0, q = qu*u + qv*v + q0.
struct UnitMap {
  double pu, pv, p0, qu, qv, q0;
};
// PDF puts the origin at the bottom left, with the image's top row at v = 1. For 6 the map is p =
// v, q = 1 - u: the bottom left corner (0,0) goes to (0,1), the top left, and the top left (0,1)
// to (1,1), the top right, which is a clockwise quarter turn. The constants bring the turned
// square back into 0..1.
UnitMap orientation_map(int orientation) {
  switch (orientation) {
    case 2: return {-1, 0, 1, 0, 1, 0};   // mirrored left to right
    case 3: return {-1, 0, 1, 0, -1, 1};  // turned 180
    case 4: return {1, 0, 0, 0, -1, 1};   // mirrored top to bottom
    case 5: return {0, -1, 1, -1, 0, 1};  // transposed
    case 6: return {0, 1, 0, -1, 0, 1};   // turned 90 clockwise
    case 7: return {0, 1, 0, 1, 0, 0};    // transversed
    case 8: return {0, -1, 1, 1, 0, 0};   // turned 90 counter-clockwise
    // Orientation 1 and values outside the EXIF range draw the image unturned.
    default: return {1, 0, 0, 0, 1, 0};
  }
}

}  // namespace

namespace {

// One page showing `e` fitted inside the margin.
Status add_image_page(QPDF& pdf, QPDFPageDocumentHelper& pages, const Embedded& e, const std::string& paper_size,
                      double margin) {
  auto [w, h] = page_size_for(paper_size, e.shown_w, e.shown_h, margin);
  auto cm = image_placement(w, h, margin, e.shown_w, e.shown_h, e.orientation);
  if (!cm) return KavroError::pdf("Margine troppo grande: non resta spazio per l'immagine");

  annotations::ContentBuilder content;
  // Saving and restoring the graphics state confines the matrix to this image.
  content.op("q");
  for (double v : *cm) content.num(v);
  content.op("cm").name("Im0").op("Do").op("Q");

  OH resources = OH::newDictionary();
  OH xobjects = OH::newDictionary();
  // Must match the name drawn in the content above. It can be the same on each page, as each page
  // has its own resources.
  xobjects.replaceKey("/Im0", e.xobject);
  resources.replaceKey("/XObject", xobjects);
  OH page = OH::newDictionary();
  page.replaceKey("/Type", OH::newName("/Page"));
  page.replaceKey("/MediaBox", OH::newArray({OH::newInteger(0), OH::newInteger(0), OH::newReal(w, 4), OH::newReal(h, 4)}));
  page.replaceKey("/Resources", pdf.makeIndirectObject(resources));
  page.replaceKey("/Contents", OH::newStream(&pdf, content.bytes()));
  // False appends at the end, which keeps the pages in list order.
  pages.addPage(pdf.makeIndirectObject(page), false);
  return ok_status();
}

}  // namespace

// Letter and A4 stay portrait whatever the picture's shape; with "auto" the page follows the
// picture.
std::array<double, 2> page_size_for(const std::string& paper_size, uint32_t shown_w, uint32_t shown_h, double margin) {
  if (paper_size == "letter") return {612, 792};
  if (paper_size != "auto") return {document::kA4Width, document::kA4Height};
  // The floor of 1 avoids a division by zero for an empty picture.
  double longest = std::max({double(shown_w), double(shown_h), 1.0});
  // With a margin of 10, 4000 x 3000 pixels give a page of 4020 x 3020, while 28760 x 1000 are
  // halved to give 14400 x 520. The margin must stay below half of kMaxPageSide or the factor
  // would not be positive; images_to_pdf checks that beforehand.
  double per_pixel = std::min(1.0, (kMaxPageSide - 2 * margin) / longest);
  return {std::max(shown_w * per_pixel + 2 * margin, kMinPageSide), std::max(shown_h * per_pixel + 2 * margin, kMinPageSide)};
}

std::optional<std::array<double, 6>> image_placement(double page_w, double page_h, double margin, uint32_t shown_w,
                                                     uint32_t shown_h, int orientation) {
  double a = page_w - 2 * margin, b = page_h - 2 * margin;
  // Written as a negated comparison so that a NaN side is refused too.
  if (!(a > 0) || !(b > 0) || shown_w == 0 || shown_h == 0) return std::nullopt;
  // May be above 1, so a small picture is enlarged to fill the area.
  double s = std::min(a / shown_w, b / shown_h);
  double dw = shown_w * s, dh = shown_h * s;
  double x = (a - dw) * 0.5 + margin, y = (b - dh) * 0.5 + margin;
  UnitMap m = orientation_map(orientation);
  // `cm` takes the coefficients of u, then those of v, then the offset, so p and q alternate. On a
  // letter page with margin 36, a picture shown at 1000 x 500 has scale 0.54, size 540 x 270 and
  // corner (36, 261): orientation 1 gives 540 0 0 270 36 261, and orientation 6 gives 0 -270 540 0
  // 36 531.
  return std::array<double, 6>{dw * m.pu, dh * m.qu, dw * m.pv, dh * m.qv, x + dw * m.p0, y + dh * m.q0};
}

Status images_to_pdf(const std::vector<std::string>& image_paths, const std::string& output_text,
                     const std::string& paper_size, float margin_f) {
  std::vector<std::string> images;
  // All inputs are validated before the output, and the empty list is reported after both.
  // `images` keeps the order of `image_paths`, so one index serves both.
  for (const auto& p : image_paths) {
    KAVRO_TRY(std::string canonical, path_guard::validate_read_path(p));
    images.push_back(std::move(canonical));
  }
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  if (image_paths.empty()) return KavroError::pdf_coded("no_image_selected", "Nessuna immagine selezionata");
  for (const auto& img : images) KAVRO_CHECK(refuse_output_is_input(img, output));
  const double margin = margin_f;
  // Rules out what no page could hold. A margin too wide for the chosen paper, such as 306 on
  // letter (612 - 2 * 306 = 0), passes here and is refused in add_image_page.
  if (!std::isfinite(margin) || margin < 0 || margin * 2 >= kMaxPageSide)
    return KavroError::pdf("Margine non valido: " + std::to_string(margin_f));

  // Each picture waits in a private file once encoded; qpdf copies it into
  // the output's temporary as it writes.
  auto spill = qpdf_file_io::SpillFile::create();
  if (!spill.ok()) return KavroError::pdf("Salvataggio PDF fallito: " + spill.error().message());
  try {
    // Declared after the spill file and so destroyed before it: the document's streams draw on
    // that file until the write is done.
    QPDF pdf;
    pdf.emptyPDF();
    QPDFPageDocumentHelper pages(pdf);
    uint64_t page_count = 0;  // one page a picture (a frame of a picture file)
    for (size_t i = 0; i < images.size(); ++i) {
      const std::string& path = images[i];
      struct stat st;
      // Reports the path as the caller wrote it, not the canonical one.
      if (::stat(path.c_str(), &st) != 0) return KavroError::file_not_found(image_paths[i]);
      auto bytes = fs_util::read_file(path);
      if (!bytes.ok())
        return KavroError::io("Lettura immagine fallita: " + file_name(path) + ": " + bytes.error().message());
      std::vector<Embedded> embedded;
      if (annotations::looks_like_jpeg(*bytes)) {
        // The bytes are moved, since for a JPEG they become the stream itself; the raster route
        // just reads them.
        KAVRO_TRY(Embedded e, embed_jpeg(pdf, **spill, path, std::move(bytes).value()));
        embedded.push_back(std::move(e));
      } else {
        KAVRO_TRY(embedded, embed_raster(pdf, **spill, path, *bytes));
      }
      for (const Embedded& e : embedded) KAVRO_CHECK(add_image_page(pdf, pages, e, paper_size, margin));
      // Counted by picture, because a multi-page TIFF adds several pages for one file; the check
      // at commit expects this number.
      page_count += embedded.size();
    }
    // Created after the last picture has been embedded, so an image that fails to decode ends the
    // command before the output is begun.
    auto file = fs_util::AtomicFile::create(output, fs_util::permission_limit(images));
    if (!file.ok()) return KavroError::pdf("Salvataggio PDF fallito: " + file.error().message());
    if (auto w = qpdf_file_io::write_qpdf_to(pdf, *file, {true, "1.5"}); !w.ok())
      return KavroError::pdf("Salvataggio PDF fallito: " + w.error().message());
    if (auto c = file->commit(true, output_check::verifier({output, page_count, {}, {}})); !c.ok())
      return KavroError::pdf("Salvataggio PDF fallito: " + c.error().message());
  } catch (const std::exception& e) {
    // qpdf reports its errors by throwing; here they become a Status like the rest.
    return KavroError::pdf(std::string("Codifica contenuto fallita: ") + e.what());
  }
  return ok_status();
}

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

// Success carries no data, so the caller gets a JSON null; a failed Status is passed on as the
// command's error.
KAVRO_COMMAND(images_to_pdf, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_CHECK(images_to_pdf(a.texts("imagePaths"), a.text("outputPath"), a.text("paperSize"), a.f32("margin")));
  return json(nullptr);
});
KAVRO_FILE_WRITER(images_to_pdf);

}  // namespace

}  // namespace kavro_desktop_lib::pdf::convert

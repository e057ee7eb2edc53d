/*
 * Builds one graphics state and one picture or font set per document, then walks the pages, names
 * these objects in each page's resources and appends a content stream that draws them.
 * add_watermark checks the request, then runs the same stamping step either inside an incremental
 * update for a signed input or on a document that is saved whole. Placement is worked out in the
 * coordinates of the page as shown and carried to user space by a matrix. Two maps live for the
 * length of the page walk: one keeps finished stamps by geometry and resource names, the other
 * keeps streams by their exact bytes.
 */
#include "src/pdf/pages/watermark.h"

#include <cmath>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/content/added_resources.h"
#include "src/pdf/annotations/annotation_colors.h"
#include "src/pdf/content/content_builder.h"
#include "src/pdf/images/compressed_picture.h"
#include "src/pdf/images/outside_pictures.h"
#include "src/pdf/content/page_overlay.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/signature_values.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/page_geometry.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/fonts/watermark_font.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/base64.h"
#include "src/util/fs_util.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;
namespace geo = page_geometry;

constexpr double kDegToRad = 0.017453292519943295;

// Exact comparison is enough: a matrix that is off by rounding merely gets a cm operator that
// changes almost nothing.
bool is_identity(const std::array<double, 6>& m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

}  // namespace

// On a 612 by 792 page, "top-right" gives a centre at (520.2, 673.2).
std::pair<double, double> watermark_anchor(const std::string& position) {
  if (position == "top-left") return {0.15, 0.85};
  if (position == "top-right") return {0.85, 0.85};
  if (position == "bottom-left") return {0.15, 0.15};
  if (position == "bottom-right") return {0.85, 0.15};
  return {0.5, 0.5};
}

// Matches by substring, so "Courier-Bold" counts as Courier. An error in the estimate moves the
// text by half of it along its own direction, since half the width is taken off to centre it.
double watermark_glyph_factor(const std::string& family) {
  if (family.find("Courier") != std::string::npos) return 0.6;
  if (family.find("Times") != std::string::npos) return 0.48;
  return 0.52;
}

namespace {

// Stamps every page of `doc`.
Status stamp_document(QPDF& doc, const WatermarkRequest& r) {
  const std::string text = r.text.value_or("");
  const Rgb color = watermark_color(r.color);
  OH gs = OH::newDictionary();
  gs.replaceKey("/Type", OH::newName("/ExtGState"));
  // CA governs stroking and ca filling; the glyphs are filled and pictures follow ca too. The
  // dictionary is then made indirect so that pages refer to one object instead of holding copies.
  gs.replaceKey("/CA", OH::newReal(r.opacity, 4));
  gs.replaceKey("/ca", OH::newReal(r.opacity, 4));
  gs = doc.makeIndirectObject(gs);
  const double theta = r.rotation * kDegToRad, cs = std::cos(theta), sn = std::sin(theta);
  const std::string family = r.font_family.value_or("Helvetica");

  // Whether image is initialised selects the mode from here on: a request with both a picture and
  // a text draws the picture and ignores the text.
  OH font, image;
  uint32_t img_w = 0, img_h = 0;
  if (r.image_base64) {
    auto bytes = base64::decode(*r.image_base64);
    // Coded, so the page names the picture the user chose in its own words.
    if (!bytes) return KavroError::pdf_coded("invalid_picture", "Decodifica immagine fallita: Base64 non valido");
    auto picture = read_outside_picture(*bytes);
    if (!picture.ok()) return KavroError::pdf_coded("invalid_picture", "Immagine non valida: " + picture.error().message());
    img_w = picture->width, img_h = picture->height;
    image = picture_xobject(doc, std::move(picture).value());
  }

  // Text: the Windows-1252 bytes of the text in the family's font while
  // that code page carries every character (its width estimated per
  // family); any other text is shaped in faces that have its characters.
  std::string shown;
  std::optional<shaped_text::Line> shaped;
  const double s = r.font_size;
  // Counts code points, not UTF-8 bytes, so accented letters weigh the same as plain ones. Five
  // letters of Helvetica at size 48 give 0.52 * 5 * 48 = 124.8 points. Shaped text replaces this
  // estimate with its measured advance.
  double L = watermark_glyph_factor(family) * static_cast<double>(text::utf8_to_u32(text).size()) * s;
  if (!image.isInitialized()) {
    if (text::winansi_carries(text)) {
      font = doc.getObject(watermark_font(doc, family));
      shown = text::to_winansi(text);
    } else {
      shaped_text::Shaper shaper(doc, family);
      shaped = shaper.shape(text);
      shaper.finish();
      // Missing characters do not stop the stamp here; a caller that wants a refusal sets
      // check_characters, which add_watermark tests before any document is opened for writing.
      if (!shaped->missing.empty())
        logging::warn("kavro::watermark", "no face on this machine draws {}: drawn as missing glyphs",
                      text::u32_to_utf8(shaped->missing));
      L = shaped->advance * s;
    }
  }
  const double scale = r.scale.value_or(0.5f);

  // Pages that come out with the same stamp share one content stream.
  std::map<std::string, OH> streams;
  std::map<std::string, std::string> stamps;
  try {
    for (auto& ph : QPDFPageDocumentHelper(doc).getAllPages()) {
      OH page = ph.getObjectHandle();
      const geo::PageFrame frame = geo::page_frame(page);
      const double W = frame.display_width(), H = frame.display_height();
      const auto [fx, fy] = watermark_anchor(r.position);
      // The stamp's centre in display coordinates, origin at the lower left of the page as shown.
      const double x = W * fx, y = H * fy;

      OH res = page_resources_for_write(page);
      // The name a resource gets can differ between pages, so the names returned here and below
      // become part of the stamp's key.
      const std::string gs_name = shared_resource_name(res, "/ExtGState", "KavroWmGs", gs);
      std::string mark_name;
      std::vector<std::string> font_names;
      if (image.isInitialized()) {
        mark_name = shared_resource_name(res, "/XObject", "KavroWmImg", image);
      } else if (shaped) {
        for (size_t k = 0; k < shaped->fonts.size(); ++k) {
          font_names.push_back(shared_resource_name(res, "/Font", "KavroWmF" + std::to_string(k + 1), shaped->fonts[k]));
          // The zero byte ends each name, so two different lists of names cannot join into the
          // same key.
          mark_name.append(font_names.back()).append(1, '\0');
        }
      } else {
        mark_name = shared_resource_name(res, "/Font", "KavroWmF1", font);
      }
      const auto m = geo::display_to_user_matrix(frame);
      // Pages of one size, turn and resource names get the same stamp: it is
      // built once.
      std::string key(reinterpret_cast<const char*>(m.data()), sizeof(double) * m.size());
      // Width and height belong in the key because the centre depends on them as well as on the
      // matrix.
      key.append(reinterpret_cast<const char*>(&W), sizeof W).append(reinterpret_cast<const char*>(&H), sizeof H);
      key.append(gs_name).append(1, '\0').append(mark_name);
      auto [built, fresh] = stamps.try_emplace(std::move(key));
      if (fresh) {
        ContentBuilder c;
        c.op("q");
        // Drawn in the page as shown: upright and centred on rotated or cropped pages.
        if (!is_identity(m)) c.num(m[0]).num(m[1]).num(m[2]).num(m[3]).num(m[4]).num(m[5]).op("cm");
        c.name(gs_name).op("gs");
        if (image.isInitialized()) {
          const double iw = img_w * scale, ih = img_h * scale;
          // Turned about its centre like the text.
          const double ex = x - (iw / 2) * cs + (ih / 2) * sn, ey = y - (iw / 2) * sn - (ih / 2) * cs;
          // Maps the unit square of a picture to its size in points, turned by the rotation. At
          // scale 0.5, 200 by 100 pixels become 100 by 50 points, and without rotation the lower
          // left corner lies 50 left of and 25 below the centre.
          c.num(iw * cs).num(iw * sn).num(-ih * sn).num(ih * cs).num(ex).num(ey).op("cm");
          c.name(mark_name).op("Do");
        } else {
          // Offset from the centre to the start of the baseline: (-L/2, -s/2) turned by the
          // rotation. With L = 100 and s = 48 it is (-50, -24) unturned and (24, -50) at 90
          // degrees.
          const double dx = -(L / 2) * cs + (s / 2) * sn, dy = -(L / 2) * sn - (s / 2) * cs;
          c.num(color[0]).num(color[1]).num(color[2]).op("rg");
          c.op("BT");
          // Shaped text may need several fonts, so its font choices come with its own operations,
          // added after the builder is emptied.
          if (!shaped) c.name(mark_name).num(s).op("Tf");
          // Mode 0 fills the glyphs, which is what makes the rg colour and the ca opacity apply.
          c.integer(0).op("Tr");
          c.num(cs).num(sn).num(-sn).num(cs).num(x + dx).num(y + dy).op("Tm");
          if (!shaped) c.string(shown).op("Tj");
        }
        Operations ops = c.take_ops();
        if (shaped) {
          for (auto& o : shaped_text::line_operations(*shaped, font_names, s)) ops.push_back(std::move(o));
        }
        // Closes the BT above after any shaped operations have been added; a picture opened no
        // text object.
        if (!image.isInitialized()) ops.emplace_back("ET");
        ops.emplace_back("Q");
        built->second = encode_content(ops);
      }
      // Runs for each page, even when the stamp is reused, because its result belongs to that
      // page. Streams are therefore shared by the full bytes, prefix included.
      const std::string bytes = enclose_page_content(doc, page) + built->second;
      OH& stream = streams[bytes];
      if (!stream.isInitialized()) stream = doc.newStream(bytes);
      // The false appends the stream after the existing content, which puts the stamp on top.
      ph.addPageContents(stream, false);
    }
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return ok_status();
}

}  // namespace

Status add_watermark(const WatermarkRequest& r) {
  KAVRO_TRY(std::string in, path_guard::validate_read_path(r.path));
  KAVRO_TRY(std::string out, path_guard::validate_write_path(r.output_path));
  if (r.text.value_or("").empty() && !r.image_base64)
    return KavroError::pdf_coded("no_text_or_image", "Nessun testo o immagine forniti");
  // Dereferencing the text is valid here: with no picture, the check above has already returned
  // for an absent or empty text.
  if (r.check_characters && !r.image_base64 && !text::winansi_carries(*r.text))
    KAVRO_CHECK(shaped_text::check_characters({{r.font_family.value_or("Helvetica"), *r.text}}));
  // Read before anything is written, since the output may be the same file as the input.
  const mode_t most_open = fs_util::permission_limit({in});
  auto edit = [&](QPDF& doc) { return stamp_document(doc, r); };
  // A signed document gets the stamp as a revision of its own: rewriting it
  // whole would break every signature.
  // Every page is stamped: the output holds the input's pages.
  uint64_t pages = 0;
  KAVRO_TRY(auto updated, incremental::update_if_signed(in, out, [&](QPDF& doc) -> Status {
    // Counted before stamping, so the verifier compares the output with the input's own page
    // count.
    KAVRO_TRY(pages, output_check::pages_of(doc, in));
    return edit(doc);
  }));
  if (updated) {
    auto written = incremental::write_revision(*updated, out, most_open, output_check::verifier({in, pages, {}, {}}));
    if (!written.ok()) return KavroError::pdf("Salvataggio fallito: " + written.error().message());
    return ok_status();
  }
  // Reached when no incremental update was produced; the document is loaded, stamped and saved
  // whole.
  KAVRO_TRY(auto pdf, document::load_qpdf_to_write(in, out));
  KAVRO_TRY(pages, output_check::pages_of(*pdf, in));
  KAVRO_CHECK(edit(*pdf));
  KAVRO_CHECK(signature_values::drop_written_whole(*pdf));
  auto saved = document::save_qpdf(*pdf, out, true, most_open, output_check::verifier({in, pages, {}, {}}));
  if (!saved.ok()) return KavroError::pdf("Salvataggio fallito: " + saved.error().message());
  return ok_status();
}

// Size, opacity and rotation are taken from the arguments, so the record's defaults for them serve
// native callers. An absent font family or scale stays empty and gets its default during stamping.
KAVRO_COMMAND(add_watermark, [](const commands::Args& a, const commands::Supplied&) -> Result<nlohmann::json> {
  WatermarkRequest r;
  r.path = a.text("path");
  r.output_path = a.text("outputPath");
  r.text = a.opt_text("watermarkText");
  r.image_base64 = a.opt_text("watermarkImage");
  r.font_size = a.f32("fontSize");
  r.opacity = a.f32("opacity");
  r.rotation = a.f32("rotation");
  r.color = a.text("color");
  r.position = a.text("position");
  r.font_family = a.opt_text("fontFamily");
  r.scale = a.opt_f32("scale");
  r.check_characters = a.opt_bool("checkCharacters").value_or(false);
  KAVRO_CHECK(add_watermark(r));
  return nlohmann::json(nullptr);
});
KAVRO_FILE_WRITER(add_watermark);

}  // namespace kavro_desktop_lib::pdf::annotations

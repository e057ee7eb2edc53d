/*
 * Cuts text, images, forms and annotations out from under page areas, then paints filled boxes,
 * optionally labelled, where they were. The command's JSON becomes areas grouped by page, and each
 * page goes through redact_page, which removes content before it appends the boxes. Two things are
 * shared across pages: the label font, and the set of original objects that copies have replaced,
 * which is dropped only after the last page. Saving comes last, so an error on one page returns
 * before the output is written.
 */
#include "src/pdf/redaction/redact.h"

#include <any>
#include <map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/content/added_resources.h"
#include "src/pdf/content/content_builder.h"
#include "src/pdf/content/content_stream.h"
#include "src/pdf/content/page_overlay.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/redaction/text_removal.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/signature_values.h"
#include "src/pdf/document/page_geometry.h"
#include "src/pdf/document/page_references.h"
#include "src/pdf/redaction/redact_images.h"
#include "src/pdf/redaction/redact_leftovers.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/fs_util.h"
#include "src/util/json_decode.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;
using nlohmann::json;
namespace geo = page_geometry;
namespace d = decode;

// The label's font: Helvetica under a name of our own, so a page font that
// happens to be called F1 never draws it.
OH label_font(QPDF& doc) {
  // Made indirect so that pages can share one font object by reference. The encoding has to match
  // text::to_winansi, which produces the label bytes.
  return doc.makeIndirectObject(
      OH::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
}

// The boxes of one page, in the page as shown (points, origin bottom left).
std::string overlay(const std::vector<const RedactionArea*>& areas, const geo::PageFrame& frame,
                    const std::string& font) {
  const double W = frame.display_width(), H = frame.display_height();
  // Unturned pages get absolute user-space numbers; turned ones draw in the
  // page as shown, under the matrix that turns it back.
  double ox = 0, oy = 0;
  ContentBuilder c;
  c.op("q");
  if (frame.rotation == 0) {
    // Area fractions are relative to the visible box, whose lower left corner need not be 0,0. On
    // a turned page both offsets stay 0 and the matrix does the positioning.
    ox = frame.visible.llx, oy = frame.visible.lly;
  } else {
    auto m = geo::display_to_user_matrix(frame);
    c.num(m[0]).num(m[1]).num(m[2]).num(m[3]).num(m[4]).num(m[5]).op("cm");
  }
  for (const RedactionArea* a : areas) {
    // Set afresh for each box, because a label drawn for the previous one leaves the fill colour
    // white.
    const RgbColor rgb = parse_hex_color(a->color);
    c.fixed(rgb.r, 3).fixed(rgb.g, 3).fixed(rgb.b, 3).op("rg");
    // Areas measure y downwards from the top, PDF upwards from the bottom, so the box's lower edge
    // is flipped. On an unturned page 800 points high with its origin at 0, y 0.2 and height 0.05
    // give (1 - 0.2 - 0.05) * 800 = 600.
    const double bx = a->x * W + ox, by = (1 - a->y - a->height) * H + oy;
    const double bw = a->width * W, bh = a->height * H;
    c.fixed(bx, 2).fixed(by, 2).fixed(bw, 2).fixed(bh, 2).op("re");
    c.op("f");
    if (a->label && !a->label->empty()) {
      const std::string bytes = text::to_winansi(*a->label);
      // Six tenths of the box height, held between 4 and 12 points: a box 10 high gives 6, one 30
      // high gives 12, one 5 high gives 4 instead of 3.
      const double fs = std::max(std::min(bh * 0.6, 12.0), 4.0);
      // Centres by estimate, taking a glyph as 0.6 of the font size wide: 10 bytes at size 12
      // count as 72 points, so the text starts 36 left of the middle. The count is of WinAnsi
      // bytes, one per character, not of the label's own bytes.
      const double tx = bw * 0.5 + bx - static_cast<double>(bytes.size()) * fs * 0.3;
      const double ty = bh * 0.5 + by - fs * 0.3;
      c.op("BT");
      c.integer(1).integer(1).integer(1).op("rg");
      c.name(font).fixed(fs, 1).op("Tf");
      c.fixed(tx, 2).fixed(ty, 2).op("Td");
      c.string(bytes).op("Tj");
      c.op("ET");
    }
  }
  c.op("Q");
  return c.bytes();
}

// Needs at least one area, all of the same page. The font object and both collections belong to
// the caller and carry over from page to page.
Status redact_page(QPDF& doc, OH page, const std::vector<const RedactionArea*>& areas, OH& font_object,
                   std::set<QPDFObjGen>& originals, std::vector<ReplacedImage>& replaced) {
  const geo::PageFrame frame = geo::page_frame(page);
  std::vector<Rectangle> rects;
  for (const RedactionArea* a : areas) rects.push_back(redaction_rect(frame, a->x, a->y, a->width, a->height));
  KAVRO_TRY(std::vector<std::string> lost, remove_content_under(doc, page, rects, originals));
  // The areas count pages from 0, the report from 1.
  for (auto& image : lost) replaced.push_back({areas.front()->page + 1, std::move(image)});

  bool labelled = false;
  for (const RedactionArea* a : areas) labelled |= a->label && !a->label->empty();
  std::string font;
  if (labelled) {
    // Created at the first labelled page and reused afterwards; a document without labels gains no
    // font object.
    if (!font_object.isInitialized()) font_object = label_font(doc);
    font = shared_resource_name(page_resources_for_write(page), "/Font", "KavroFlatF1", font_object);
  }
  // The content is enclosed before anything is appended, and the bytes this returns must come
  // ahead of the boxes. The boxes go last so that they lie over what remains of the page.
  const std::string reset = enclose_page_content(doc, page);
  append_page_content(doc, page, reset + overlay(areas, frame, font));
  return ok_status();
}

}  // namespace

// Gives the area used for removal, while overlay works out the painted box from the same fractions
// by itself. A change to one mapping must be made in the other, or content would be removed
// somewhere other than under the box.
Rectangle redaction_rect(const geo::PageFrame& frame, double x, double y, double width, double height) {
  geo::Rect r = geo::fraction_box_to_user(frame, x, y, width, height);
  return {static_cast<float>(r.llx), static_cast<float>(r.lly), static_cast<float>(r.urx), static_cast<float>(r.ury)};
}

// Text and image removal edit the same decoded operations one after the other, so the content is
// encoded at most once, and only if it changed. The result names the pictures that became
// placeholders.
Result<std::vector<std::string>> remove_content_under(QPDF& doc, OH page, const std::vector<Rectangle>& rects,
                                                      std::set<QPDFObjGen>& originals) {
  if (rects.empty()) return std::vector<std::string>{};
  auto ops = decode_page_content(page);
  if (!ops.ok()) return KavroError::pdf("Analisi contenuto pagina per redazione fallita: " + ops.error().message());
  StripResult text = strip_text_in_page(doc, page, *ops, rects, false);
  KAVRO_TRY(ImageRedaction images, redact_images_in_rects(doc, page, *ops, rects));
  // The old streams are no longer referenced, so the writer leaves them out.
  if (text.content_changed() || images.content_changed) set_page_content(doc, page, encode_content(*ops));
  // Only collected here: another page may still draw the same object, which is not settled until
  // every page is done.
  originals.insert(text.originals.begin(), text.originals.end());
  originals.insert(images.originals.begin(), images.originals.end());
  // Needs the marked-content ids that text removal cut, so it must follow it.
  drop_structure_texts(doc, page, text.cut_mcids);
  remove_annotations_over(doc, page, rects);
  return std::move(images.replaced);
}

// The numbers passed to required and optional are positions in the name list, so reordering the
// names means renumbering the calls.
RedactionArea read_redaction_area(const json& v) {
  d::RecordFields f(v, "RedactionArea", {"page", "x", "y", "width", "height", "color", "label"});
  RedactionArea a;
  a.page = d::as_u32(f.required(0));
  a.x = d::as_f64(f.required(1));
  a.y = d::as_f64(f.required(2));
  a.width = d::as_f64(f.required(3));
  a.height = d::as_f64(f.required(4));
  a.color = d::as_string(f.required(5));
  a.label = d::optional_of(f.optional(6), d::as_string);
  return a;
}

Result<std::vector<ReplacedImage>> apply_redactions_impl(const std::string& input, const std::string& output,
                                                         const std::vector<RedactionArea>& areas) {
  std::vector<ReplacedImage> replaced;
  // With nothing to redact the file is copied byte for byte, without going through the rewrite
  // below, or left alone when both paths are equal.
  if (areas.empty()) {
    if (input == output) return replaced;
    KAVRO_CHECK(output_check::require_page_tree(input));
    KAVRO_TRY(std::string bytes, fs_util::read_file(input));
    KAVRO_CHECK(fs_util::write_file_atomic(output, bytes, fs_util::permission_limit({input}),
                                           output_check::verifier({input, std::nullopt, {}, {}})));
    return replaced;
  }
  auto loaded = document::load_qpdf_to_write(input, output);
  if (!loaded.ok()) return KavroError::pdf("Caricamento fallito: " + loaded.error().message());
  QPDF& doc = **loaded;
  // Keys are zero-based page indexes in ascending order, which lets lower_bound find the first one
  // out of range: with 3 pages and keys 0, 2 and 5 it finds 5. The pointers refer into the
  // caller's vector, which outlives the map.
  std::map<uint32_t, std::vector<const RedactionArea*>> groups;
  for (const auto& a : areas) groups[a.page].push_back(&a);
  OH font;  // one label font for every page
  std::vector<QPDFPageObjectHelper> pages;
  try {
    pages = QPDFPageDocumentHelper(doc).getAllPages();
  } catch (const std::exception& e) {
    return KavroError::pdf(std::string("Pagina non trovata: ") + e.what());
  }
  // A box on a page the document lacks was meant for another document (or
  // for pages since deleted): nothing is written, rather than report it done.
  if (auto missing = groups.lower_bound(static_cast<uint32_t>(pages.size())); missing != groups.end())
    return pages::invalid_page(missing->first, pages.size());
  // What goes wrong inside a page's redaction is reported as itself.
  try {
    std::set<QPDFObjGen> originals;
    for (const auto& [index, group] : groups) {
      OH page = pages[index].getObjectHandle();
      if (!page.isDictionary()) return KavroError::pdf("Pagina non trovata: " + std::to_string(index + 1));
      KAVRO_CHECK(redact_page(doc, page, group, font, originals, replaced));
    }
    // Must wait for the whole loop, since the set is complete only then.
    drop_unused_originals(doc, originals);
    // An earlier revision would keep what is removed: the file is written
    // whole, and a signed one keeps no signature value.
    signature_values::drop(doc);
  } catch (const std::exception& e) {
    return KavroError::pdf(std::string("Redazione fallita: ") + e.what());
  }
  // The output holds every page, among them each page a box was drawn on
  // (an area on a page the document lacks is not drawn).
  std::vector<uint32_t> drawn_on;
  for (const auto& [index, group] : groups)
    if (index < pages.size()) drawn_on.push_back(index);
  auto saved = document::save_qpdf(doc, output, false, fs_util::permission_limit({input}),
                                   output_check::verifier({input, pages.size(), std::move(drawn_on), {}}));
  if (!saved.ok()) return KavroError::pdf("Salvataggio fallito: " + saved.error().message());
  return replaced;
}

// The paths returned by validation, not the arguments, are used from here on, including for the
// test whether input and output are the same.
Result<std::vector<ReplacedImage>> apply_redactions(const std::string& path, const std::string& output_path,
                                                    const std::vector<RedactionArea>& areas) {
  KAVRO_TRY(std::string in, path_guard::validate_read_path(path));
  KAVRO_TRY(std::string out, path_guard::validate_write_path(output_path));
  return apply_redactions_impl(in, out, areas);
}

// Null when no picture became a placeholder; otherwise, for example, an object whose
// replaced_images list holds page 3 with image Fm0/Im1.
json redaction_answer(const std::vector<ReplacedImage>& replaced) {
  if (replaced.empty()) return json(nullptr);
  json list = json::array();
  for (const auto& r : replaced) list.push_back({{"page", r.page}, {"image", r.image}});
  return json{{"replaced_images", list}};
}

// The std::any holds a std::vector<RedactionArea>, the type the command below names when it asks
// for the record; the two must stay the same.
KAVRO_RECORD_READER(RedactionAreaList, [](const json& v) -> std::any {
  if (!v.is_array()) d::invalid_type(v, "a sequence");
  std::vector<RedactionArea> out;
  for (const auto& e : v) out.push_back(read_redaction_area(e));
  return out;
});

KAVRO_COMMAND(apply_redactions, [](const commands::Args& a, const commands::Supplied&) -> Result<json> {
  KAVRO_TRY(auto replaced,
            apply_redactions(a.text("path"), a.text("outputPath"), a.record<std::vector<RedactionArea>>("redactions")));
  return redaction_answer(replaced);
});
KAVRO_FILE_WRITER(apply_redactions);

}  // namespace kavro_desktop_lib::pdf::annotations

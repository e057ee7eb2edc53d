/*
 * Draws annotations into the page content of a PDF and saves the result in place or to another
 * path. flatten_annotations checks the paths, then writes either an added revision or a whole new
 * file; both ways run the same edit, which groups the annotations by page and calls flatten_page
 * for each group. A page is handled in a fixed order: content under redactions is removed,
 * resources are registered, then the operators are built and appended. SharedObjects lives across
 * the pages of one run and is finished after the last.
 */
#include "src/pdf/annotations/flatten.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/content/added_resources.h"
#include "src/pdf/content/content_builder.h"
#include "src/pdf/content/content_stream.h"
#include "src/pdf/annotations/flatten_draw.h"
#include "src/pdf/annotations/flatten_fonts.h"
#include "src/pdf/content/page_overlay.h"
#include "src/pdf/content/resources.h"
#include "src/pdf/annotations/signature_image.h"
#include "src/pdf/document/document.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/document/signature_values.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/document/page_geometry.h"
#include "src/pdf/redaction/redact.h"
#include "src/pdf/redaction/redact_leftovers.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/fonts/watermark_font.h"
#include "src/pdf/encoding/winansi.h"
#include "src/util/fs_util.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;
namespace geo = page_geometry;

bool is_identity(const std::array<double, 6>& m) {
  return m[0] == 1 && m[1] == 0 && m[2] == 0 && m[3] == 1 && m[4] == 0 && m[5] == 0;
}

// Text, images and the ExtGStates that annotations need are added to the
// page's own resources under names that replace nothing already there.
struct PageResources {
  OH page;
  OH dict;  // uninitialised until first needed
  // Asking for the dictionary is what prepares it for writing, so flatten_page calls this only
  // when an annotation needs a resource. Whether `dict` is initialised later tells if the page's
  // resources were touched.
  OH get() {
    if (!dict.isInitialized()) dict = page_resources_for_write(page);
    return dict;
  }
};

Status redaction_prepass(QPDF& doc, OH page, const geo::PageFrame& frame, const std::vector<const FlattenAnnotation*>& group,
                         std::set<QPDFObjGen>& originals) {
  std::vector<Rectangle> rects;
  // All redactions of a page go into one call. `originals` gathers over all pages and is used up
  // after the last one.
  for (const FlattenAnnotation* a : group)
    if (a->type == "redact") rects.push_back(redaction_rect(frame, a->x, a->y, a->width, a->height));
  KAVRO_CHECK(remove_content_under(doc, page, rects, originals));
  return ok_status();
}

// Objects every page of one run can share: one font per face and one
// ExtGState per distinct pair of opacities.
struct SharedObjects {
  std::map<std::string, OH> fonts;
  std::map<std::pair<float, float>, OH> states;
  std::set<QPDFObjGen> redacted_originals;  // see remove_content_under

  std::map<std::string, std::optional<FaceWidths>> widths;
  // Text WinAnsiEncoding cannot carry: shaped in faces of each face's look.
  std::map<std::string, std::unique_ptr<shaped_text::Shaper>> shapers;

  shaped_text::Shaper& shaper_for(QPDF& doc, const std::string& face) {
    auto& s = shapers[face];
    if (!s) s = std::make_unique<shaped_text::Shaper>(doc, face);
    return *s;
  }
  // Runs once, after every page is drawn, because any page may still shape text with a shaper an
  // earlier page created.
  void finish() {
    for (auto& [face, s] : shapers) s->finish();
  }

  // An empty result is stored as well, so a face without widths is looked up only once. The
  // returned pointer stays valid while other faces are added, because std::map does not move its
  // elements.
  const FaceWidths* widths_for(const std::string& face) {
    auto it = widths.find(face);
    if (it == widths.end()) it = widths.emplace(face, flat_face_widths(face)).first;
    return it->second ? &*it->second : nullptr;
  }
  OH font_for(QPDF& doc, const std::string& face) {
    // The reference is to the map's own slot: a new face starts with an uninitialised handle,
    // which is filled in place and found again by later pages.
    OH& font = fonts[face];
    if (!font.isInitialized()) font = doc.getObject(watermark_font(doc, face));
    return font;
  }
  OH state_for(QPDF& doc, float fill, float stroke) {
    // The key order is fill, then stroke, matching "/ca" and "/CA". Three annotations at 0.5 and
    // 0.5 share one object, even on different pages.
    OH& gs = states[{fill, stroke}];
    if (!gs.isInitialized()) {
      OH d = OH::newDictionary();
      d.replaceKey("/Type", OH::newName("/ExtGState"));
      d.replaceKey("/ca", real(fill));
      d.replaceKey("/CA", real(stroke));
      gs = doc.makeIndirectObject(d);
    }
    return gs;
  }
};

Status flatten_page(QPDF& doc, OH page, const std::vector<const FlattenAnnotation*>& sent, SharedObjects& shared) {
  const geo::PageFrame frame = geo::page_frame(page);
  const float W = static_cast<float>(frame.display_width()), H = static_cast<float>(frame.display_height());
  std::vector<FlattenAnnotation> covers;
  // `group` keeps pointers into `covers`, so the vector must not reallocate while it grows. At
  // most one cover is added per sent annotation, which makes this size enough.
  covers.reserve(sent.size());
  std::vector<const FlattenAnnotation*> group;
  for (const FlattenAnnotation* a : sent) {
    // A rotated redaction is replaced by its cover in the group, so the removal and the later
    // drawing work from the same rectangle.
    if (a->type == "redact" && rotation_matrix(*a, W, H)) {
      covers.push_back(upright_cover(*a, W, H));
      group.push_back(&covers.back());
    } else {
      group.push_back(a);
    }
  }
  // Removal has to come before drawing, or it could take away what this call adds.
  KAVRO_CHECK(redaction_prepass(doc, page, frame, group, shared.redacted_originals));

  PageResources res{page, OH()};
  // The vectors below are parallel to `group`: this first loop fills entry i, and the drawing loop
  // reads it. An empty name or null pointer means the annotation has no such resource.
  const size_t n = group.size();
  std::vector<std::optional<SignatureImageRef>> sigs(n);
  std::vector<std::string> gs_names(n), fonts(n);
  std::vector<const FaceWidths*> widths(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    const FlattenAnnotation& a = *group[i];
    if (a.type == "text" || a.type == "sticky-note" || a.type == "signature") {
      const std::string face = flat_text_face(a);
      fonts[i] = shared_resource_name(res.get(), "/Font", kFlatFontName, shared.font_for(doc, face));
      // A text box or note breaks its lines as the page's box does.
      if (a.type != "signature") widths[i] = shared.widths_for(face);
    }
    if (a.type == "signature" && a.signature_data && !a.signature_data->empty()) {
      // If no image can be made from the data, sigs[i] stays empty and draw_annotation gets a null
      // pointer; the annotation is still drawn with its font.
      if (auto img = add_signature_image(doc, *a.signature_data)) {
        std::string name = add_unique_resource(res.get(), "/XObject", "KavroSig" + std::to_string(i),
                                               doc.getObject(img->image));
        sigs[i] = SignatureImageRef{name, img->width, img->height};
      }
    }
    const float alpha = std::clamp(a.opacity, 0.0f, 1.0f);
    // The specific opacities override the general one separately: opacity 0.5 with stroke_opacity
    // 1 gives fill 0.5 and stroke 1. A state is only made when one of them differs from 1 by at
    // least 0.0001.
    const float fill = a.fill_opacity ? std::clamp(*a.fill_opacity, 0.0f, 1.0f) : alpha;
    const float stroke = a.stroke_opacity ? std::clamp(*a.stroke_opacity, 0.0f, 1.0f) : alpha;
    if (std::abs(fill - 1) >= 0.0001f || std::abs(stroke - 1) >= 0.0001f)
      gs_names[i] = shared_resource_name(res.get(), "/ExtGState", "KavroFlatGS" + std::to_string(i),
                                         shared.state_for(doc, fill, stroke));
  }
  // Resources that are touched at all carry a text font, as they always have.
  const bool named_font = std::any_of(fonts.begin(), fonts.end(), [](const std::string& f) { return !f.empty(); });
  if (res.dict.isInitialized() && !named_font)
    shared_resource_name(res.get(), "/Font", kFlatFontName, shared.font_for(doc, "Helvetica"));

  ContentBuilder c;
  // Annotations are placed on the page as the viewer shows it.
  const auto m = geo::display_to_user_matrix(frame);
  const bool turned = !is_identity(m);
  // This outer matrix covers all annotations of the page, so their coordinates and rotations stay
  // in display space. The matching Q follows the loop.
  if (turned) c.op("q").num(m[0]).num(m[1]).num(m[2]).num(m[3]).num(m[4]).num(m[5]).op("cm");
  for (size_t i = 0; i < n; ++i) {
    // Each annotation has its own q and Q, so its opacity state and rotation end with it.
    c.op("q");
    if (!gs_names[i].empty()) c.name(gs_names[i]).op("gs");
    if (auto r = rotation_matrix(*group[i], W, H)) c.num((*r)[0]).num((*r)[1]).num((*r)[2]).num((*r)[3]).num((*r)[4]).num((*r)[5]).op("cm");
    const std::string face = flat_text_face(*group[i]);
    ShapeLine shape;
    // Both callbacks capture this iteration's `face` by reference, so draw_annotation must not
    // keep them beyond its call. A shaper is created only when one of them is first used.
    shape.draw = [&](std::string_view line, float size, shaped_text::Direction paragraph) {
      shaped_text::Line shaped = shared.shaper_for(doc, face).shape(std::string(line), paragraph);
      if (!shaped.missing.empty())
        logging::warn("kavro::flatten", "no face on this machine draws {}: drawn as missing glyphs",
                      text::u32_to_utf8(shaped.missing));
      // The names must follow the order of shaped.fonts, one for each entry. Fonts are added to
      // the page here, while operators are already being built.
      std::vector<std::string> names;
      for (const OH& f : shaped.fonts) names.push_back(shared_resource_name(res.get(), "/Font", "KavroFlatU1", f));
      return shaped_text::line_operations(shaped, names, size);
    };
    shape.width = [&](std::string_view line, float size) {
      // The advance is for size 1: 2.5 at size 12 is 30 wide.
      return static_cast<float>(shared.shaper_for(doc, face).advance(std::string(line)) * size);
    };
    draw_annotation(c, *group[i], W, H, sigs[i] ? &*sigs[i] : nullptr, fonts[i], widths[i], &shape);
    c.op("Q");
  }
  if (turned) c.op("Q");
  // The old content is enclosed before the new is appended, so the new operators stay outside the
  // enclosure. The returned text must come ahead of them.
  const std::string reset = enclose_page_content(doc, page);
  append_page_content(doc, page, reset + c.bytes());
  return ok_status();
}

Status flatten_document(QPDF& doc, const std::vector<FlattenAnnotation>& annotations) {
  // Pages are visited in index order, but within a page the order sent is kept, so later
  // annotations are painted over earlier ones. The groups only point into `annotations`.
  std::map<uint32_t, std::vector<const FlattenAnnotation*>> groups;
  for (const auto& a : annotations) groups[a.page_index].push_back(&a);
  SharedObjects shared;
  // qpdf reports errors by throwing; they become a Status here, so callers see no exception from
  // this block.
  try {
    auto pages = QPDFPageDocumentHelper(doc).getAllPages();
    for (const auto& [index, group] : groups) {
      if (index >= pages.size()) continue;
      KAVRO_CHECK(flatten_page(doc, pages[index].getObjectHandle(), group, shared));
    }
    // Both steps need all pages done: shapers may still gain text and redacted_originals may still
    // grow until then.
    shared.finish();
    drop_unused_originals(doc, shared.redacted_originals);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return ok_status();
}

}  // namespace

Status flatten_annotations(const std::string& path, const std::vector<FlattenAnnotation>& annotations,
                           const std::optional<std::string>& output_path, bool check_characters) {
  std::string input, target;
  if (!output_path) {
    // In place: the file is read as well as written.
    KAVRO_TRY(std::string read_checked, path_guard::validate_read_path(path));
    // The write check gets the path the read check returned, so input and target are the same
    // canonical path.
    KAVRO_TRY(input, path_guard::validate_write_path(read_checked));
    target = input;
  } else {
    KAVRO_TRY(input, path_guard::validate_read_path(path));
    KAVRO_TRY(target, path_guard::validate_write_path(*output_path));
  }
  // Comes after the path checks: a bad path is refused even with nothing to draw. With a separate
  // output path, no output file is written in this case.
  if (annotations.empty()) return ok_status();
  if (check_characters) {
    // Text boxes and notes draw what WinAnsiEncoding cannot carry as shaped text.
    std::vector<shaped_text::NewText> texts;
    for (const FlattenAnnotation& a : annotations)
      if ((a.type == "text" || a.type == "sticky-note") && a.text && !text::winansi_carries(*a.text))
        texts.push_back({flat_text_face(a), *a.text});
    if (!texts.empty()) KAVRO_CHECK(shaped_text::check_characters(texts));
  }
  const mode_t most_open = fs_util::permission_limit({input});
  // The output holds the input's pages, each one drawn on among them (a
  // page the document lacks is not drawn on).
  uint64_t pages = 0;
  // `pages` is read when this is called, not when it is defined, so it must be called after edit
  // has run; before that it is 0 and the list would be empty. Two annotations on one page list it
  // twice.
  auto drawn_on = [&] {
    std::vector<uint32_t> on;
    for (const FlattenAnnotation& a : annotations)
      if (a.page_index < pages) on.push_back(a.page_index);
    return on;
  };
  // Also sets `pages`, on which both verifiers below depend.
  auto edit = [&](QPDF& doc) -> Status {
    KAVRO_TRY(pages, output_check::pages_of(doc, input));
    return flatten_document(doc, annotations);
  };
  // A signed document gets the change as a revision of its own: rewriting
  // it whole would break every signature. A redaction is the exception: an
  // earlier revision would keep what it removes, so the file is rewritten.
  const bool redacts = std::any_of(annotations.begin(), annotations.end(),
                                   [](const FlattenAnnotation& a) { return a.type == "redact"; });
  std::optional<incremental::Revision> updated;
  // `updated` stays empty for a redaction or when update_if_signed yields no revision, and the
  // file is then rewritten whole.
  if (!redacts) {
    KAVRO_TRY(updated, incremental::update_if_signed(input, target, edit));
  }
  if (updated) {
    auto written = incremental::write_revision(*updated, target, most_open, output_check::verifier({input, pages, drawn_on(), {}}));
    if (!written.ok()) return KavroError::pdf(written.error().message());
    return ok_status();
  }
  // The rewrite starts from a freshly loaded document, so edit is applied to the input as it is on
  // disk.
  KAVRO_TRY(auto pdf, document::load_lopdf_robust(input));
  KAVRO_CHECK(edit(*pdf));
  KAVRO_CHECK(signature_values::drop_written_whole(*pdf));
  return document::save_qpdf(*pdf, target, false, most_open, output_check::verifier({input, pages, drawn_on(), {}}));
}

// Success answers JSON null, and an absent "checkCharacters" counts as false.
KAVRO_COMMAND(flatten_annotations, [](const commands::Args& a, const commands::Supplied&) -> Result<nlohmann::json> {
  KAVRO_CHECK(flatten_annotations(a.text("path"), a.record<std::vector<FlattenAnnotation>>("annotations"),
                                  a.opt_text("outputPath"), a.opt_bool("checkCharacters").value_or(false)));
  return nlohmann::json(nullptr);
});
KAVRO_HELPER_WRITER(flatten_annotations);

}  // namespace kavro_desktop_lib::pdf::annotations

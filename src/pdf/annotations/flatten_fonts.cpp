#include "src/pdf/annotations/flatten_fonts.h"

#include "src/pdf/watermark_font.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// The four faces of a standard family: regular, bold, slanted, both.
struct StandardFamily {
  const char* family;
  const char* faces[4];
};
constexpr StandardFamily kStandard[] = {
    {"Helvetica", {"Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique"}},
    {"Times", {"Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}},
    {"Courier", {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"}},
};

// Liberation's faces share the advance widths of the standard ones.
struct MetricTwin {
  const char* face;
  const char* file;
};
constexpr MetricTwin kTwins[] = {
    {"Helvetica", "liberation2/LiberationSans-Regular.ttf"},
    {"Helvetica-Bold", "liberation2/LiberationSans-Bold.ttf"},
    {"Helvetica-Oblique", "liberation2/LiberationSans-Italic.ttf"},
    {"Helvetica-BoldOblique", "liberation2/LiberationSans-BoldItalic.ttf"},
    {"Times-Roman", "liberation2/LiberationSerif-Regular.ttf"},
    {"Times-Bold", "liberation2/LiberationSerif-Bold.ttf"},
    {"Times-Italic", "liberation2/LiberationSerif-Italic.ttf"},
    {"Times-BoldItalic", "liberation2/LiberationSerif-BoldItalic.ttf"},
    {"Courier", "liberation2/LiberationMono-Regular.ttf"},
    {"Courier-Bold", "liberation2/LiberationMono-Bold.ttf"},
    {"Courier-Oblique", "liberation2/LiberationMono-Italic.ttf"},
    {"Courier-BoldOblique", "liberation2/LiberationMono-BoldItalic.ttf"},
};

}  // namespace

std::optional<FaceWidths> flat_face_widths(const std::string& face) {
  std::optional<std::string> path = watermark_font_file(face);
  for (const auto& t : kTwins)
    if (face == t.face) path = watermark_font_dir() + "/" + t.file;
  if (!path) return std::nullopt;
  auto data = fs_util::read_file(*path);
  if (!data.ok()) return std::nullopt;
  return truetype_winansi_widths(data.value());
}

std::string flat_text_face(const FlattenAnnotation& a) {
  if (a.type != "text") return "Helvetica";
  const bool bold = a.bold.value_or(false), italic = a.italic.value_or(false);
  const std::string family = a.font_family.value_or("Helvetica");
  const int style = (bold ? 1 : 0) + (italic ? 2 : 0);
  for (const auto& s : kStandard)
    if (family == s.family) return s.faces[style];
  if (watermark_font_file(family)) {
    static constexpr const char* kSuffix[] = {"", "-Bold", "-Italic", "-BoldItalic"};
    // A family without that face (Impact has one) keeps its own look.
    std::string face = family + kSuffix[style];
    return watermark_font_file(face) ? face : family;
  }
  return kStandard[0].faces[style];
}

}  // namespace kavro_desktop_lib::pdf::annotations

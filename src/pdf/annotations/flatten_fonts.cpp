#include "src/pdf/annotations/flatten_fonts.h"

#include "src/pdf/fonts/watermark_font.h"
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

}  // namespace

std::optional<FaceWidths> flat_face_widths(const std::string& face) {
  // Liberation's faces share the advance widths of the standard ones.
  std::optional<std::string> path = truetype_face_file(face);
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

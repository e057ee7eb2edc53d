// images_to_pdf: a new PDF with one page per image, in list order. A JPEG
// (recognised by its bytes) is embedded as it is, in its own colour space
// (grey, RGB or CMYK) and turned as its EXIF orientation says; other images
// are decoded (through the guarded decoder of outside_pictures.h, in an
// engine helper) and stored as Flate-compressed RGB, their transparency as a
// soft mask; each picture is compressed as soon as it is decoded, so one
// picture's pixels at most are held, whatever the number of pages. Each
// image is scaled to fit the page inside the margin and centred. The file is
// written once, atomically, at the end.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::convert {

// Images above this many pixels are refused before they are decoded.
inline constexpr uint64_t kMaxImagePixels = 100'000'000;
// The largest and smallest page sides PDF readers accept (points).
inline constexpr double kMaxPageSide = 14400;
inline constexpr double kMinPageSide = 3;

// Page size in points for `paper_size` ("letter", "auto", anything else A4)
// and an image shown at `shown_w` x `shown_h` pixels; with "auto" a pixel is
// a point, shrunk only so that the page stays within kMaxPageSide, and a
// side is never shorter than kMinPageSide.
std::array<double, 2> page_size_for(const std::string& paper_size, uint32_t shown_w, uint32_t shown_h, double margin);

// The `cm` matrix that draws an image shown at `shown_w` x `shown_h` pixels
// (its EXIF `orientation` applied) fitted into the page inside `margin`,
// centred; nullopt when the margin leaves no room.
std::optional<std::array<double, 6>> image_placement(double page_w, double page_h, double margin, uint32_t shown_w,
                                                     uint32_t shown_h, int orientation);

// The command body. Errors: the path guard's (first refused image, then the
// output); "no_image_selected"; an output that is one of the images; a
// negative margin or one that leaves no room; FileNotFound; "Lettura
// immagine fallita: {file}: {os}"; "Decodifica immagine fallita: {file}:
// {codec}"; "Salvataggio PDF fallito: {}".
Status images_to_pdf(const std::vector<std::string>& image_paths, const std::string& output_path,
                     const std::string& paper_size, float margin);

}  // namespace kavro_desktop_lib::pdf::convert

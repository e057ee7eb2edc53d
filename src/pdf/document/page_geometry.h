// Page geometry on qpdf: the one place that knows how a page's user space
// relates to the page as the viewer shows it. Rendering checks, flattening,
// redaction, watermarks and signing all call it, so boxes land where the user
// drew them on rotated pages, pages with a /CropBox, boxes with a non-zero
// origin and boxes given as indirect objects.
//
// Terms:
//   user space     PDF points, origin and axes of the page's content stream
//                  (y up), before /Rotate.
//   visible box    the effective /CropBox (inherited, clipped to the
//                  effective /MediaBox); what the viewer shows.
//   display        the visible box turned clockwise by the effective /Rotate,
//                  as the viewer shows it. "Fractions" are positions in it
//                  as shares of its width and height with the origin at the
//                  top-left corner and y down: what the page sends for
//                  annotation, redaction and signature boxes.
//   display points the same frame in PDF points with the origin at its
//                  bottom-left corner and y up. Every rectangle the native
//                  side answers to the page (search hits, text blocks) is in
//                  display points, and get_page_dimensions answers the
//                  frame's size, so the page turns them into fractions with
//                  no knowledge of /Rotate or box origins.
//
// All readers accept integer or real numbers and indirect references for the
// box entries and /Rotate, and follow inheritance through /Parent (with a
// depth limit against malformed trees). None of them changes the document.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::page_geometry {

// A rectangle in user space, normalised so that llx <= urx and lly <= ury.
struct Rect {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  double width() const { return urx - llx; }
  double height() const { return ury - lly; }
};

// A point in user space.
struct Point {
  double x = 0, y = 0;
};

// The value of an inheritable page attribute (/MediaBox, /CropBox, /Rotate,
// /Resources): the page's own entry, else its nearest ancestor's; indirect
// values are resolved. A null handle when no node has it.
QPDFObjectHandle inherited_attribute(QPDFObjectHandle page, const std::string& key);

// Four numbers (integers, reals, indirect references to either) as a
// normalised rectangle; nullopt for anything else.
std::optional<Rect> rect_from(QPDFObjectHandle array);

// The effective /MediaBox; US Letter (0 0 612 792) when no usable entry exists.
Rect media_box(QPDFObjectHandle page);
// The effective /CropBox clipped to the media box; the media box when there
// is none or the intersection is empty.
Rect crop_box(QPDFObjectHandle page);

// The /Rotate the page shows with: inherited, read by value (a real 90.0 is
// 90, an indirect object is resolved), truncated to an integer; 0 when absent
// or not a number. Not normalised.
long long rotate_value(QPDFObjectHandle page);
// rotate_value as the viewer applies it: a quarter turn count times 90, in
// 0, 90, 180, 270 (PDFium's reading: value / 90, modulo 4).
int rotation(QPDFObjectHandle page);

// The frame of the page as shown.
struct PageFrame {
  Rect visible;      // the visible box in user space
  int rotation = 0;  // 0, 90, 180, 270, clockwise
  // Size of the page as shown, in points (width and height swapped for 90 and 270).
  double display_width() const { return rotation % 180 == 0 ? visible.width() : visible.height(); }
  double display_height() const { return rotation % 180 == 0 ? visible.height() : visible.width(); }
};
PageFrame page_frame(QPDFObjectHandle page);

// A position given as fractions of the page as shown (origin top-left, y
// down) to the user-space point under it.
Point fraction_to_user(const PageFrame& frame, double fx, double fy);
// A box given as fractions (left, top, width, height, as shown) to the
// user-space rectangle it covers.
Rect fraction_box_to_user(const PageFrame& frame, double fx, double fy, double fw, double fh);
// The inverse of fraction_to_user.
std::array<double, 2> user_to_fraction(const PageFrame& frame, Point p);

// User space to display points and back; a rectangle stays a rectangle under
// quarter turns, so these are exact inverses.
Point user_to_display(const PageFrame& frame, Point p);
Point display_to_user(const PageFrame& frame, Point p);
Rect user_to_display(const PageFrame& frame, const Rect& r);
Rect display_to_user(const PageFrame& frame, const Rect& r);

// The matrix [a b c d e f] (as for the `cm` operator) that maps the page as
// shown, in points with the origin at its bottom-left corner and y up, to
// user space. Content drawn under it appears upright on a rotated page.
std::array<double, 6> display_to_user_matrix(const PageFrame& frame);

}  // namespace kavro_desktop_lib::pdf::page_geometry

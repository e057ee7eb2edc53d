// Small helpers shared by the annotation, redaction and watermark tests:
// images made in memory, Base64 for the page's payloads, external tools.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "pdf_fixtures.h"
#include "src/util/base64.h"

namespace annot_fixtures {

// An RGBA raster filled by `px(x, y)` -> 0xRRGGBBAA, encoded as PNG.
inline std::string png_rgba(int w, int h, const std::function<uint32_t(int, int)>& px) {
  std::vector<unsigned char> raw(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = px(x, y);
      unsigned char* p = &raw[(size_t(y) * w + x) * 4];
      p[0] = v >> 24, p[1] = v >> 16, p[2] = v >> 8, p[3] = v;
    }
  std::string out;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size_t(size)); },
      &out, w, h, 4, raw.data(), w * 4);
  return out;
}

inline std::string base64(const std::string& in) { return kavro_desktop_lib::base64::encode(in); }

// The output of a program (no shell).
inline std::string output_of(const std::vector<std::string>& argv) { return kavro_test::run_command(argv).out; }

// The document rewritten by qpdf with every stream uncompressed, as text.
inline std::string qdf_text(const std::string& pdf) {
  return output_of({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"});
}

// A word's box on a page as pdftotext -bbox reports it: points in the page
// as shown (cropped and turned), origin at the top left.
struct WordBox {
  double page_width = 0, page_height = 0;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// The first occurrence of `word` on the 1-based `page`.
inline std::optional<WordBox> word_box(const std::string& pdf, const std::string& word, int page = 1) {
  const std::string p = std::to_string(page);
  std::string xml = output_of({"pdftotext", "-bbox", "-cropbox", "-f", p, "-l", p, pdf, "-"});
  std::smatch m;
  WordBox b;
  if (!std::regex_search(xml, m, std::regex(R"re(<page width="([\d.]+)" height="([\d.]+)")re"))) return std::nullopt;
  b.page_width = std::stod(m[1]), b.page_height = std::stod(m[2]);
  // pdftotext gives the unturned size but turned coordinates.
  std::string info = output_of({"pdfinfo", "-f", p, "-l", p, pdf});
  if (std::regex_search(info, m, std::regex(R"re(rot:\s+(90|270))re"))) std::swap(b.page_width, b.page_height);
  std::regex w(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), w); it != std::sregex_iterator(); ++it) {
    if ((*it)[5] != word) continue;
    b.x_min = std::stod((*it)[1]), b.y_min = std::stod((*it)[2]);
    b.x_max = std::stod((*it)[3]), b.y_max = std::stod((*it)[4]);
    return b;
  }
  return std::nullopt;
}

// A pixel's colour, and colours alike within a tolerance.
struct Rgb8 {
  int r, g, b;
};

// The pixel at fractions of the image's width and height.
inline Rgb8 pixel(const kavro_test::Image& im, double fx, double fy) {
  int x = std::clamp(int(fx * im.width), 0, im.width - 1), y = std::clamp(int(fy * im.height), 0, im.height - 1);
  const uint8_t* p = &im.pixels[(size_t(y) * im.width + x) * im.channels];
  return {p[0], p[1], p[2]};
}

inline bool near(Rgb8 a, Rgb8 b, int tol = 40) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

}  // namespace annot_fixtures

// compare_pdfs: the first pages of two documents rendered at a reduced scale
// and compared pixel by pixel, with a difference overlay per page and the
// share of pixels that differ. Progress goes to the page as
// "compare-progress"; nothing is written to disk. Pages render within the
// render size limits: a page that fails (too large included) is a white
// blank of the size of the page before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/png.h"
#include "src/util/app_handle.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::compare {

inline constexpr uint64_t kMaxCompareFileBytes = 52'428'800;
inline constexpr uint32_t kMaxComparedPages = 10;

struct PageDiff {
  uint32_t page = 0;
  std::string image_a, image_b, diff_image;  // Base64 PNGs
  double diff_percentage = 0;
};

struct CompareResult {
  uint32_t total_pages_a = 0, total_pages_b = 0;
  std::vector<PageDiff> diffs;
  nlohmann::json to_json() const;
};

using RgbaImage = kavro_pdf_engine::png::DecodedRgba;

// The render scale for two files of these sizes together: 0.5 up to 5 MiB,
// 0.35 up to 20 MiB, 0.25 beyond.
float compare_scale(uint64_t total_bytes);

// An opaque white PNG (empty bytes, logged, when it cannot be encoded).
std::string create_blank_png(uint32_t width, uint32_t height);
// Any PNG to 8-bit RGBA; the error is the codec's text.
kavro_pdf_engine::Expected<RgbaImage, std::string> decode_png_to_rgba(const std::string& bytes);

struct DiffImage {
  std::string png;  // empty when it could not be encoded
  double percentage = 0;
};
// Over the common area: a pixel whose R, G and B differ by 31 or more in
// sum is changed (red, alpha 180); the others are A's colour lightened by 30
// (capped at 240), alpha 100.
DiffImage compute_diff_image(const RgbaImage& a, const RgbaImage& b);

// The command body.
Result<CompareResult> compare_pdfs(const std::string& path_a, const std::string& path_b, AppHandle& app);

}  // namespace kavro_desktop_lib::pdf::compare

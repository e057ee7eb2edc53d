// Peak memory of pictures from outside (run by hand:
// build/bench/bench_picture_memory_bench [workdir] [other kavro-invoke]).
//
// Each row runs one command through kavro-invoke (a whole process; the peak
// is the largest resident set of any one process of the run, the engine
// helpers included) on pictures made here: images_to_pdf of many-page 1-bit
// TIFFs whose pages share one strip (tiny files, large pictures), and a
// large 1-bit PNG as watermark and as signature image, and the Word export
// of twenty pages of 150 dpi scans (the converter's peak is its own, a
// child of kavro-invoke). With another build's
// kavro-invoke the same rows run on it too, for a before/after.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_harness.h"
#include "src/util/base64.h"
#include "tests/pdf_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void le16(std::string& s, unsigned v) { s += {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
void le32(std::string& s, uint32_t v) {
  le16(s, v & 0xffff);
  le16(s, v >> 16);
}

// A little-endian TIFF of `pages` white w x h 1-bit pages, PackBits, all
// pointing at one strip.
std::string shared_strip_tiff(uint32_t w, uint32_t h, int pages) {
  std::string row;  // PackBits runs of 0 (white): 128 bytes a run
  for (uint32_t left = (w + 7) / 8; left > 0;) {
    const uint32_t n = std::min<uint32_t>(left, 128);
    row += {static_cast<char>(257 - n), '\0'};
    left -= n;
  }
  std::string strip;
  for (uint32_t y = 0; y < h; ++y) strip += row;
  std::string out = "II*";
  out += '\0';
  le32(out, 8 + static_cast<uint32_t>(strip.size()));
  out += strip;
  const uint32_t strip_at = 8;
  for (int p = 0; p < pages; ++p) {
    const uint16_t entries = 8;
    const uint32_t ifd_at = static_cast<uint32_t>(out.size());
    le16(out, entries);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      le16(out, tag);
      le16(out, type);
      le32(out, 1);
      le32(out, value);
    };
    entry(256, 4, w);                                        // ImageWidth
    entry(257, 4, h);                                        // ImageLength
    entry(258, 3, 1);                                        // BitsPerSample
    entry(259, 3, 32773);                                    // Compression: PackBits
    entry(262, 3, 0);                                        // WhiteIsZero
    entry(273, 4, strip_at);                                 // StripOffsets
    entry(278, 4, h);                                        // RowsPerStrip
    entry(279, 4, static_cast<uint32_t>(strip.size()));     // StripByteCounts
    le32(out, p + 1 < pages ? ifd_at + 2 + 12 * entries + 4 : 0);
  }
  return out;
}

// A w x h 1-bit grey PNG, black, written row by row.
void write_grey_png(const std::string& path, uint32_t w, uint32_t h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row((w + 7) / 8, 0);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

struct Case {
  std::string name, command;
  json args;
};

void run(const std::string& invoke, const char* side, const Case& c) {
  const auto r = bench::run_process({invoke, c.command, c.args.dump()});
  std::printf("%-40s %-5s exit %d  peak %7.1f MiB  wall %6.2f s\n", c.name.c_str(), side, r.exit_code,
              r.peak_kib / 1024.0, r.wall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : (fs::temp_directory_path() / "kavro-picture-bench").string();
  fs::create_directories(work);
  const std::string ours = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  std::vector<std::string> builds{ours};
  if (argc > 2) builds.push_back(argv[2]);

  std::vector<Case> cases;
  for (int pages : {60, 150}) {
    const std::string tiff = work + "/pages" + std::to_string(pages) + ".tif";
    kavro_test::write_bytes(tiff, shared_strip_tiff(4000, 4000, pages));
    cases.push_back({"images_to_pdf " + std::to_string(pages) + " pages 4000x4000 1-bit", "images_to_pdf",
                     {{"imagePaths", {tiff}}, {"outputPath", work + "/pages.pdf"}, {"paperSize", "a4"}, {"margin", 0}}});
  }
  const std::string doc = kavro_test::text_pdf(work + "/doc.pdf", 1);
  const std::string big = work + "/big.png";
  write_grey_png(big, 11000, 11000);
  const std::string picture = kavro_desktop_lib::base64::encode(kavro_test::read_bytes(big));
  cases.push_back({"watermark 11000x11000 1-bit PNG", "add_watermark",
                   {{"path", doc}, {"outputPath", work + "/marked.pdf"}, {"watermarkText", nullptr},
                    {"watermarkImage", picture}, {"fontSize", 24}, {"opacity", 0.5}, {"rotation", 0},
                    {"color", "#888888"}, {"position", "center"}, {"fontFamily", nullptr}, {"scale", 0.01}}});
  cases.push_back({"signature 11000x11000 1-bit PNG", "flatten_annotations",
                   {{"path", doc},
                    {"outputPath", work + "/signed.pdf"},
                    {"annotations", json::array({{{"type", "signature"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.1},
                                                  {"width", 0.3}, {"height", 0.1}, {"color", "#000000"},
                                                  {"signature_data", "data:image/png;base64," + picture}}})}}});
  std::vector<std::string> scan_args{"img2pdf", "--imgsize", "150dpi", "-o", work + "/scans.pdf"};
  for (int p = 0; p < 20; ++p) {
    const std::string jpeg = work + "/scan" + std::to_string(p) + ".jpg";
    kavro_test::write_bytes(jpeg, kavro_test::make_jpeg(1275, 1650, 85, p));
    scan_args.push_back(jpeg);
  }
  if (bench::run_process(scan_args).exit_code == 0)
    cases.push_back({"pdf_to_docx 20 pages of 150 dpi JPEG scans", "pdf_to_docx",
                     {{"path", work + "/scans.pdf"}, {"outputPath", work + "/scans.docx"}}});
  for (const auto& c : cases)
    for (size_t b = 0; b < builds.size(); ++b) run(builds[b], b == 0 ? "this" : "other", c);
  return 0;
}

// images_to_pdf end to end: page sizes, JPEG kept as it is in its own colour
// space and turned by its EXIF orientation, PNG transparency kept, images
// told by their bytes, and bad input refused with the file named. Outputs
// are read by pdfimages, pdfinfo, pdftoppm and qpdf --check.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <regex>

#include <sys/stat.h>

#include <filesystem>

#include <ImfRgbaFile.h>
#include <jpeglib.h>
#include <qoi.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "engine/png.h"
#include "pdf_fixtures.h"
#include "src/pdf/convert/images_to_pdf.h"
#include "src/pdf/document/qpdf_file_io.h"

#include <qpdf/QPDF.hh>

using namespace kavro_test;

namespace {

// A JPEG of `components` (1 grey, 3 RGB, 4 CMYK written Adobe-style) whose
// left half has colour `left` and right half `right`, with an EXIF
// orientation when `orientation` is not 0.
std::string jpeg_of(int w, int h, int components, std::vector<uint8_t> left, std::vector<uint8_t> right,
                    int orientation = 0) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (orientation) {
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3,
                                  0,   0,   0,   1,   0, static_cast<unsigned char>(orientation), 0, 0, 0, 0, 0, 0};
    jpeg_write_marker(&c, JPEG_APP0 + 1, exif, sizeof exif);
  }
  std::vector<uint8_t> row(size_t(w) * components);
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < components; ++k) row[size_t(x) * components + k] = (x < w / 2 ? left : right)[k];
  while (c.next_scanline < c.image_height) {
    JSAMPROW rp = row.data();
    jpeg_write_scanlines(&c, &rp, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buf), size);
  std::free(buf);
  return out;
}

std::string png_of(int w, int h, uint8_t alpha) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 30, px[i + 2] = 30, px[i + 3] = alpha;
  return kavro_pdf_engine::png::encode_rgba(px.data(), w, h, size_t(w) * 4).value();
}

struct ImageRow {
  std::string type, color, enc;
  int width = 0, height = 0;
};
// The rows of `pdfimages -list`.
std::vector<ImageRow> pdfimages_list(const std::string& pdf) {
  auto r = run_command({"pdfimages", "-list", pdf});
  std::vector<ImageRow> rows;
  std::regex row(R"(^\s*\d+\s+\d+\s+(\w+)\s+(\d+)\s+(\d+)\s+(\w+)\s+\d+\s+\d+\s+(\w+))", std::regex::multiline);
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back({(*it)[1], (*it)[4], (*it)[5], std::stoi((*it)[2]), std::stoi((*it)[3])});
  return rows;
}

nlohmann::json args(const std::vector<std::string>& images, const std::string& out, const std::string& paper,
                    double margin) {
  return {{"imagePaths", images}, {"outputPath", out}, {"paperSize", paper}, {"margin", margin}};
}

const uint8_t* pixel(const Image& im, double fx, double fy) {
  int x = std::min(im.width - 1, int(fx * im.width)), y = std::min(im.height - 1, int(fy * im.height));
  return &im.pixels[(size_t(y) * im.width + x) * im.channels];
}

}  // namespace

TEST(ImagesToPdf, PageSizesFollowThePaperAndTheImage) {
  TempDir dir;
  write_bytes(dir.file("wide.jpg"), jpeg_of(1000, 500, 3, {250, 0, 0}, {0, 0, 250}));
  write_bytes(dir.file("square.png"), png_of(100, 100, 255));
  struct Case {
    std::string paper;
    double margin;
    std::string image;
    double w, h;
  };
  const std::vector<Case> cases = {
      {"auto", 20, "wide.jpg", 1040, 540}, {"letter", 36, "wide.jpg", 612, 792}, {"Letter", 0, "wide.jpg", 595.28, 841.89},
      {"a4", 0, "square.png", 595.28, 841.89}, {"", 10, "square.png", 595.28, 841.89}, {"Auto", 0, "wide.jpg", 595.28, 841.89},
  };
  for (const auto& c : cases) {
    const std::string out = dir.file("out.pdf");
    auto a = invoke("images_to_pdf", args({dir.file(c.image)}, out, c.paper, c.margin));
    ASSERT_TRUE(a.ok) << c.paper << ": " << a.value.dump();
    EXPECT_TRUE(qpdf_check_clean(out));
    auto sizes = pdfinfo_page_sizes(out);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0][0], c.w, 0.01) << c.paper;
    EXPECT_NEAR(sizes[0][1], c.h, 0.01) << c.paper;
  }
  // A 100 x 100 PNG on A4 without margin fills the width and sits in the middle.
  ASSERT_TRUE(invoke("images_to_pdf", args({dir.file("square.png")}, dir.file("sq.pdf"), "a4", 0)).ok);
  auto im = pdftoppm_page(dir.file("sq.pdf"), 0, 36);
  ASSERT_TRUE(im);
  EXPECT_GT(pixel(*im, 0.02, 0.5)[0], 150);  // red at the left edge in the middle
  EXPECT_LT(pixel(*im, 0.02, 0.5)[1], 90);
  EXPECT_GT(pixel(*im, 0.5, 0.1)[1], 240);  // white above it
  EXPECT_GT(pixel(*im, 0.5, 0.9)[1], 240);  // and below
}

TEST(ImagesToPdf, JpegKeepsItsColourSpaceAndPngItsTransparency) {
  TempDir dir;
  write_bytes(dir.file("rgb.jpg"), jpeg_of(64, 48, 3, {250, 0, 0}, {0, 0, 250}));
  write_bytes(dir.file("grey.jpeg"), jpeg_of(64, 48, 1, {40}, {220}));
  // Adobe CMYK is stored inverted: 0 255 255 255 is full cyan.
  write_bytes(dir.file("cmyk.jpg"), jpeg_of(64, 48, 4, {0, 255, 255, 255}, {0, 255, 255, 255}));
  write_bytes(dir.file("alpha.png"), png_of(40, 30, 128));
  write_bytes(dir.file("png-named.jpg"), png_of(20, 10, 255));
  write_bytes(dir.file("jpeg-named.png"), jpeg_of(32, 16, 3, {0, 200, 0}, {0, 200, 0}));
  const std::vector<std::string> names = {"rgb.jpg", "grey.jpeg", "cmyk.jpg", "alpha.png", "png-named.jpg", "jpeg-named.png"};
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(dir.file(n));
  const std::string out = dir.file("all.pdf");
  auto a = invoke("images_to_pdf", args(paths, out, "auto", 0));
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
  EXPECT_EQ(pdfinfo_pages(out), 6);

  auto rows = pdfimages_list(out);
  ASSERT_EQ(rows.size(), 7u);  // six images and the soft mask of the translucent PNG
  EXPECT_EQ(rows[0].color + "/" + rows[0].enc, "rgb/jpeg");
  EXPECT_EQ(rows[1].color + "/" + rows[1].enc, "gray/jpeg");
  EXPECT_EQ(rows[2].color + "/" + rows[2].enc, "cmyk/jpeg");
  EXPECT_EQ(rows[3].type + "/" + rows[3].color, "image/rgb");
  EXPECT_EQ(rows[4].type + "/" + rows[4].color + "/" + std::to_string(rows[4].width), "smask/gray/40");
  EXPECT_EQ(rows[5].color + "/" + rows[5].enc, "rgb/image") << "a PNG named .jpg is still a PNG";
  EXPECT_EQ(rows[6].color + "/" + rows[6].enc, "rgb/jpeg") << "a JPEG named .png is still a JPEG";
  EXPECT_EQ(rows[0].width, 64);
  EXPECT_EQ(rows[0].height, 48);

  // What readers show: the CMYK page cyan, the grey page's halves dark and
  // light, the translucent PNG blended with the white page.
  auto cmyk = pdftoppm_page(out, 2, 72);
  ASSERT_TRUE(cmyk);
  EXPECT_LT(pixel(*cmyk, 0.5, 0.5)[0], 80);
  EXPECT_GT(pixel(*cmyk, 0.5, 0.5)[1], 150);
  EXPECT_GT(pixel(*cmyk, 0.5, 0.5)[2], 150);
  auto grey = pdftoppm_page(out, 1, 72);
  ASSERT_TRUE(grey);
  EXPECT_LT(pixel(*grey, 0.25, 0.5)[0], 70);
  EXPECT_GT(pixel(*grey, 0.75, 0.5)[0], 190);
  auto alpha = pdftoppm_page(out, 3, 72);
  ASSERT_TRUE(alpha);
  EXPECT_GT(pixel(*alpha, 0.5, 0.5)[1], 100) << "half transparent red over white is pink, not red";
}

TEST(ImagesToPdf, ExifOrientationTurnsThePage) {
  TempDir dir;
  // Stored 80 x 40: left half red, right half blue. Orientation 6 shows it
  // turned 90 degrees clockwise: 40 x 80, red on top.
  write_bytes(dir.file("turned.jpg"), jpeg_of(80, 40, 3, {250, 0, 0}, {0, 0, 250}, 6));
  write_bytes(dir.file("left.jpg"), jpeg_of(80, 40, 3, {250, 0, 0}, {0, 0, 250}, 8));
  write_bytes(dir.file("mirror.jpg"), jpeg_of(80, 40, 3, {250, 0, 0}, {0, 0, 250}, 2));
  const std::string out = dir.file("o.pdf");
  ASSERT_TRUE(invoke("images_to_pdf", args({dir.file("turned.jpg"), dir.file("left.jpg"), dir.file("mirror.jpg")}, out, "auto", 0)).ok);
  auto sizes = pdfinfo_page_sizes(out);
  ASSERT_EQ(sizes.size(), 3u);
  EXPECT_NEAR(sizes[0][0], 40, 0.01);
  EXPECT_NEAR(sizes[0][1], 80, 0.01);
  auto is_red = [](const uint8_t* p) { return p[0] > 180 && p[2] < 80; };
  auto is_blue = [](const uint8_t* p) { return p[2] > 180 && p[0] < 80; };
  auto turned = pdftoppm_page(out, 0, 144);
  ASSERT_TRUE(turned);
  EXPECT_TRUE(is_red(pixel(*turned, 0.5, 0.2)));
  EXPECT_TRUE(is_blue(pixel(*turned, 0.5, 0.8)));
  auto left = pdftoppm_page(out, 1, 144);
  ASSERT_TRUE(left);
  EXPECT_TRUE(is_blue(pixel(*left, 0.5, 0.2)));
  EXPECT_TRUE(is_red(pixel(*left, 0.5, 0.8)));
  auto mirror = pdftoppm_page(out, 2, 144);
  ASSERT_TRUE(mirror);
  EXPECT_TRUE(is_blue(pixel(*mirror, 0.2, 0.5)));
  EXPECT_TRUE(is_red(pixel(*mirror, 0.8, 0.5)));
}

TEST(ImagesToPdf, BadInputIsRefusedAndNothingIsWritten) {
  TempDir dir;
  write_bytes(dir.file("ok.png"), png_of(10, 10, 255));
  std::string jpeg = jpeg_of(64, 48, 3, {250, 0, 0}, {0, 0, 250});
  write_bytes(dir.file("truncated.jpg"), jpeg.substr(0, jpeg.size() / 2));
  // Cut inside the picture's coded data, past every table: libjpeg only
  // warns and fills the rest with grey.
  std::string photo = jpeg_of(640, 480, 3, {250, 0, 0}, {0, 0, 250});
  write_bytes(dir.file("cut_scan.jpg"), photo.substr(0, photo.size() * 9 / 10));
  write_bytes(dir.file("garbage.png"), "\x89PNG\r\n\x1a\n this is no image");
  // A PNG header announcing 12000 x 12000 pixels: refused before decoding.
  std::string huge = png_of(1, 1, 255);
  huge[16] = 0, huge[17] = 0, huge[18] = 0x2E, huge[19] = (char)0xE0;
  huge[20] = 0, huge[21] = 0, huge[22] = 0x2E, huge[23] = (char)0xE0;
  write_bytes(dir.file("huge.png"), huge);
  const std::string out = dir.file("out.pdf");
  write_bytes(out, "previous output");
  struct Case {
    std::vector<std::string> images;
    std::string paper;
    double margin;
    std::string kind, message_part;
  };
  const std::vector<Case> cases = {
      {{dir.file("truncated.jpg")}, "a4", 0, "pdf", "Decodifica immagine fallita: truncated.jpg"},
      {{dir.file("ok.png"), dir.file("cut_scan.jpg")}, "a4", 0, "pdf", "Decodifica immagine fallita: cut_scan.jpg"},
      {{dir.file("ok.png"), dir.file("garbage.png")}, "a4", 0, "pdf", "Decodifica immagine fallita: garbage.png"},
      {{dir.file("huge.png")}, "a4", 0, "pdf", "huge.png: immagine troppo grande"},
      {{dir.file("ok.png"), dir.file("missing.png"), dir.file("ok.png")}, "a4", 0, "file_not_found", dir.file("missing.png")},
      {{}, "a4", 0, "pdf", "Nessuna immagine selezionata"},
      {{dir.file("ok.png")}, "a4", 300, "pdf", "non resta spazio"},
      {{dir.file("ok.png")}, "letter", -5, "pdf", "Margine non valido"},
      {{out}, "a4", 0, "pdf", "coincide con il file di origine"},
      {{"/etc/hostname"}, "a4", 0, "pdf", "Accesso negato"},
  };
  for (const auto& c : cases) {
    auto a = invoke("images_to_pdf", args(c.images, out, c.paper, c.margin));
    ASSERT_FALSE(a.ok) << c.message_part;
    EXPECT_EQ(a.value.value("kind", ""), c.kind) << a.value.dump();
    EXPECT_NE(message_of(a).find(c.message_part), std::string::npos) << message_of(a);
    EXPECT_EQ(read_bytes(out), "previous output");
  }
  // An empty list with a refused output: the output's refusal.
  auto a = invoke("images_to_pdf", args({}, dir.file("none/out.pdf"), "a4", 0));
  EXPECT_EQ(message_of(a), "Directory di destinazione non esiste");
}

// The spill file has no name from the start: a job killed midway (kill -9,
// a power cut) leaves nothing of its pictures in the temporary folder.
TEST(ImagesToPdf, SpillFileLeavesNoNameInTheTemporaryFolder) {
  TempDir tmp;
  const char* before = std::getenv("TMPDIR");
  const std::string saved = before ? before : "";
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  {
    auto spill = kavro_desktop_lib::pdf::qpdf_file_io::SpillFile::create();
    ASSERT_TRUE(spill.ok()) << spill.error().message();
    QPDF pdf;
    pdf.emptyPDF();
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, std::string(100000, 'x'));
    ASSERT_TRUE((*spill)->take(stream).ok());
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
    auto data = stream.getStreamData();
    EXPECT_EQ(data->getSize(), 100000u);
  }
  if (before) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(ImagesToPdf, PlacementMatrixFitsAndCentres) {
  using kavro_desktop_lib::pdf::convert::image_placement;
  auto m = image_placement(1040, 540, 20, 1000, 500, 1);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (std::array<double, 6>{1000, 0, 0, 500, 20, 20}));
  EXPECT_FALSE(image_placement(100, 100, 50, 10, 10, 1));
  // Turned a quarter clockwise: the image's x runs down the page.
  auto t = image_placement(50, 100, 0, 50, 100, 6);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, (std::array<double, 6>{0, -100, 50, 0, 0, 100}));
}

namespace {

// Fixtures in the formats read by their own decoders, written here with each
// format's own library where there is one (libtiff, OpenEXR, the QOI
// reference encoder) and byte by byte for the simple containers.

// A TIFF of one frame per colour, `w` x `h`, RGB.
void write_tiff(const std::string& path, int w, int h, const std::vector<std::array<uint8_t, 3>>& frames) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_TRUE(t);
  for (const auto& rgb : frames) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (int x = 0; x < w; ++x) std::copy(rgb.begin(), rgb.end(), row.begin() + x * 3);
    for (int y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

void write_exr(const std::string& path, int w, int h, float r, float g, float b) {
  std::vector<Imf::Rgba> px(size_t(w) * h, Imf::Rgba(r, g, b, 1));
  Imf::RgbaOutputFile out(path.c_str(), w, h, Imf::WRITE_RGBA);
  out.setFrameBuffer(px.data(), 1, w);
  out.writePixels(h);
}

// A QOI of `w` x `h` pixels; `rgba` gives each pixel's colour by index.
std::string qoi_of(int w, int h, const std::function<std::array<uint8_t, 4>(size_t)>& rgba) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    auto c = rgba(i / 4);
    std::copy(c.begin(), c.end(), px.begin() + i);
  }
  qoi_desc desc{static_cast<unsigned>(w), static_cast<unsigned>(h), 4, QOI_SRGB};
  int len = 0;
  void* bytes = qoi_encode(px.data(), &desc, &len);
  std::string out(static_cast<char*>(bytes), len);
  std::free(bytes);
  return out;
}
std::string qoi_of(int w, int h, std::array<uint8_t, 4> rgba) {
  return qoi_of(w, h, [&](size_t) { return rgba; });
}

void put_le(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A Windows icon with one 32-bit entry of `w` x `w` pixels of one colour,
// and after it, when `png` is given, a 256-pixel entry holding that PNG.
std::string ico_of(int w, std::array<uint8_t, 3> rgb, const std::string& png = {}) {
  std::string dib;
  put_le(dib, 40, 4), put_le(dib, w, 4), put_le(dib, 2 * w, 4);  // header; the height counts the mask too
  put_le(dib, 1, 2), put_le(dib, 32, 2), put_le(dib, 0, 4), put_le(dib, 0, 4);
  put_le(dib, 0, 4), put_le(dib, 0, 4), put_le(dib, 0, 4), put_le(dib, 0, 4);
  for (int i = 0; i < w * w; ++i) dib += {char(rgb[2]), char(rgb[1]), char(rgb[0]), char(255)};  // BGRA, bottom up
  const int mask_row = ((w + 31) / 32) * 4;
  dib += std::string(size_t(mask_row) * w, '\0');  // the AND mask: all shown
  const int entries = png.empty() ? 1 : 2;
  std::string ico;
  put_le(ico, 0, 2), put_le(ico, 1, 2), put_le(ico, entries, 2);  // the icon directory
  ico += {char(w), char(w), 0, 0};
  put_le(ico, 1, 2), put_le(ico, 32, 2), put_le(ico, dib.size(), 4), put_le(ico, 6 + 16 * entries, 4);
  if (!png.empty()) {
    ico += {0, 0, 0, 0};  // 0 stands for 256
    put_le(ico, 1, 2), put_le(ico, 32, 2), put_le(ico, png.size(), 4), put_le(ico, 6 + 16 * entries + dib.size(), 4);
  }
  return ico + dib + png;
}

// An animated WebP of `w` x `h` pixels: one frame of one colour for each of
// `colours`, 100 ms each.
std::string animated_webp_of(int w, int h, const std::vector<std::array<uint8_t, 4>>& colours) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const auto& c : colours) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.use_argb = 1, pic.width = w, pic.height = h;
    WebPPictureAlloc(&pic);
    for (int i = 0; i < w * h; ++i) pic.argb[i] = uint32_t(c[3]) << 24 | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    WebPAnimEncoderAdd(enc, &pic, timestamp, &config);
    WebPPictureFree(&pic);
    timestamp += 100;
  }
  WebPAnimEncoderAdd(enc, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// A Radiance picture whose rows are run-length encoded (8 pixels or wider),
// every pixel one RGBE value.
std::string rle_hdr_of(int w, int h, std::array<uint8_t, 4> rgbe) {
  std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
  for (int y = 0; y < h; ++y) {
    s += {2, 2, char(w >> 8), char(w & 0xFF)};
    for (uint8_t v : rgbe)
      for (int left = w; left > 0; left -= 127) s += {char(128 + std::min(left, 127)), char(v)};
  }
  return s;
}

// A Radiance picture of `w` x `h` pixels of one RGBE value (flat, not
// run-length encoded: rows narrower than 8 pixels never are).
std::string hdr_of(int w, int h, std::array<uint8_t, 4> rgbe) {
  std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " + std::to_string(w) + "\n";
  for (int i = 0; i < w * h; ++i) s += {char(rgbe[0]), char(rgbe[1]), char(rgbe[2]), char(rgbe[3])};
  return s;
}

}  // namespace

TEST(ImagesToPdf, EveryListedFormatGivesItsPicturesAPageEach) {
  TempDir dir;
  write_tiff(dir.file("pages.tif"), 30, 20, {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}});
  write_exr(dir.file("light.exr"), 24, 16, 1.0f, 0.0f, 0.0f);  // full red in linear light
  write_bytes(dir.file("quite.qoi"), qoi_of(20, 10, {0, 0, 240, 255}));
  write_bytes(dir.file("icon.ico"), ico_of(16, {0, 200, 0}));
  write_bytes(dir.file("sky.hdr"), hdr_of(4, 2, {0, 0, 128, 129}));  // blue 1.0
  const std::string out = dir.file("all.pdf");
  auto a = invoke("images_to_pdf", args({dir.file("pages.tif"), dir.file("light.exr"), dir.file("quite.qoi"),
                                         dir.file("icon.ico"), dir.file("sky.hdr")},
                                        out, "auto", 0));
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
  // The three TIFF frames are three pages.
  ASSERT_EQ(pdfinfo_pages(out), 7);
  auto sizes = pdfinfo_page_sizes(out);
  const std::vector<std::array<double, 2>> want = {{30, 20}, {30, 20}, {30, 20}, {24, 16}, {20, 10}, {16, 16}, {4, 3}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(sizes[i][0], want[i][0], 0.01) << i;
    EXPECT_NEAR(sizes[i][1], want[i][1], 0.01) << i;
  }
  auto colour = [&](int page) {
    auto im = pdftoppm_page(out, page, 72);
    EXPECT_TRUE(im) << page;
    const uint8_t* p = pixel(*im, 0.5, 0.5);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int k = 0; k < 3; ++k)
      if (std::abs(got[k] - want[k]) > 12) return false;
    return true;
  };
  EXPECT_TRUE(near(colour(0), {250, 0, 0}));
  EXPECT_TRUE(near(colour(1), {0, 250, 0}));
  EXPECT_TRUE(near(colour(2), {0, 0, 250}));
  EXPECT_TRUE(near(colour(3), {255, 0, 0}));
  EXPECT_TRUE(near(colour(4), {0, 0, 240}));
  EXPECT_TRUE(near(colour(5), {0, 200, 0}));
  EXPECT_TRUE(near(colour(6), {0, 0, 255}));
}

// Icons whose picture is a PNG, animated WebP (its first frame, as still
// readers show it) and run-length Radiance rows are read; a QOI or Radiance
// file cut short is an error naming it, never a picture half one colour.
TEST(ImagesToPdf, PngIconsAnimatedWebpAndTruncatedFiles) {
  TempDir dir;
  std::vector<uint8_t> red(256 * 256 * 4);
  for (size_t i = 0; i < red.size(); i += 4) red[i] = 220, red[i + 3] = 255;
  const std::string big_png = kavro_pdf_engine::png::encode_rgba(red.data(), 256, 256, 256 * 4).value();
  write_bytes(dir.file("app.ico"), ico_of(16, {0, 200, 0}, big_png));
  write_bytes(dir.file("moving.webp"), animated_webp_of(20, 10, {{0, 0, 230, 255}, {230, 0, 0, 255}}));
  write_bytes(dir.file("wide.hdr"), rle_hdr_of(300, 3, {0, 128, 0, 129}));  // green 1.0
  const std::string out = dir.file("read.pdf");
  auto a = invoke("images_to_pdf", args({dir.file("app.ico"), dir.file("moving.webp"), dir.file("wide.hdr")}, out, "auto", 0));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_TRUE(qpdf_check_clean(out));
  ASSERT_EQ(pdfinfo_pages(out), 3) << "an animated WebP is one page";
  auto sizes = pdfinfo_page_sizes(out);
  const std::vector<std::array<double, 2>> want = {{256, 256}, {20, 10}, {300, 3}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(sizes[i][0], want[i][0], 0.01) << i;
    EXPECT_NEAR(sizes[i][1], want[i][1], 0.01) << i;
  }
  const std::vector<std::array<int, 3>> colours = {{220, 0, 0}, {0, 0, 230}, {0, 255, 0}};
  for (int page = 0; page < 3; ++page) {
    auto im = pdftoppm_page(out, page, 72);
    ASSERT_TRUE(im) << page;
    const uint8_t* p = pixel(*im, 0.5, 0.5);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], colours[page][k], 12) << "page " << page << " channel " << k;
  }

  // Cut short: half the file gone.
  const std::string qoi = qoi_of(20, 10, [](size_t i) { return std::array<uint8_t, 4>{uint8_t(i * 7), uint8_t(i * 3), 9, 255}; });
  const std::string hdr = rle_hdr_of(300, 3, {0, 128, 0, 129}), flat = hdr_of(4, 2, {0, 0, 128, 129});
  struct Case {
    std::string file, bytes, message;
  } cases[] = {
      {"half.qoi", qoi.substr(0, qoi.size() / 2), "half.qoi: immagine QOI troncata: mancano dei pixel"},
      {"end.qoi", qoi.substr(0, qoi.size() - 8), "end.qoi: immagine QOI troncata: mancano dei pixel"},
      {"half.hdr", hdr.substr(0, hdr.size() - hdr.size() / 4), "half.hdr: immagine HDR troncata: mancano delle righe"},
      {"flat.hdr", flat.substr(0, flat.size() - 4), "flat.hdr: immagine HDR troncata: mancano delle righe"},
  };
  for (const auto& c : cases) {
    write_bytes(dir.file(c.file), c.bytes);
    auto r = invoke("images_to_pdf", args({dir.file(c.file)}, dir.file("cut.pdf"), "auto", 0));
    ASSERT_FALSE(r.ok) << c.file;
    EXPECT_EQ(message_of(r), "Decodifica immagine fallita: " + c.message);
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut.pdf")));
  }
  // The whole QOI reads.
  write_bytes(dir.file("whole.qoi"), qoi);
  EXPECT_TRUE(invoke("images_to_pdf", args({dir.file("whole.qoi")}, dir.file("whole.pdf"), "auto", 0)).ok);
}

TEST(ImagesToPdf, TinyImagesGetPagesReadersAcceptAndHugeOnesTheCapsError) {
  TempDir dir;
  write_bytes(dir.file("dot.png"), png_of(1, 1, 255));
  write_bytes(dir.file("line.png"), png_of(1, 40, 255));
  const std::string out = dir.file("small.pdf");
  ASSERT_TRUE(invoke("images_to_pdf", args({dir.file("dot.png"), dir.file("line.png")}, out, "auto", 0)).ok);
  auto sizes = pdfinfo_page_sizes(out);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_NEAR(sizes[0][0], 3, 0.01);
  EXPECT_NEAR(sizes[0][1], 3, 0.01);
  EXPECT_NEAR(sizes[1][0], 3, 0.01);
  EXPECT_NEAR(sizes[1][1], 40, 0.01);
  auto mu = run_command({"mutool", "draw", "-q", "-o", out + ".png", out, "1"});
  EXPECT_EQ(mu.exit_code, 0) << mu.err;

  // Headers announcing more pixels than the cap: the cap's own error, for
  // the sizes stb_image itself refuses to measure too.
  auto png_header = [](uint32_t w, uint32_t h) {
    std::string png = png_of(1, 1, 255);
    for (int i = 0; i < 4; ++i) png[16 + i] = char(w >> (24 - 8 * i)), png[20 + i] = char(h >> (24 - 8 * i));
    return png;
  };
  std::string qoi = qoi_of(1, 1, {0, 0, 0, 255});
  for (int i = 0; i < 4; ++i) qoi[4 + i] = char(20000u >> (24 - 8 * i)), qoi[8 + i] = char(20000u >> (24 - 8 * i));
  write_bytes(dir.file("wide.png"), png_header(20000, 20000));
  write_bytes(dir.file("wide.qoi"), qoi);
  struct Case {
    std::string file, message;
  } cases[] = {{"wide.png", "wide.png: immagine troppo grande (20000x20000 pixel)"},
               {"wide.qoi", "wide.qoi: immagine troppo grande (20000x20000 pixel)"}};
  for (const auto& c : cases) {
    auto a = invoke("images_to_pdf", args({dir.file(c.file)}, dir.file("big.pdf"), "auto", 0));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(message_of(a), "Decodifica immagine fallita: " + c.message);
    EXPECT_FALSE(std::filesystem::exists(dir.file("big.pdf")));
  }
}

TEST(ImagesToPdf, OutputIsNeverMoreOpenThanItsImages) {
  TempDir dir;
  write_bytes(dir.file("private.png"), png_of(4, 4, 255));
  ASSERT_EQ(::chmod(dir.file("private.png").c_str(), 0600), 0);
  const std::string out = dir.file("out.pdf");
  ASSERT_TRUE(invoke("images_to_pdf", args({dir.file("private.png")}, out, "a4", 0)).ok);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// kavro-invoke starts without the large system libraries (CUPS, GIO,
// libsecret, libcurl, libarchive, the further image decoders) and loads them
// when a command needs one: a TIFF still converts through it.
TEST(ImagesToPdf, KavroInvokeLoadsTheSystemLibrariesOnlyWhenNeeded) {
  const std::string invoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  auto dynamic = kavro_test::run_command({"readelf", "-d", invoke});
  ASSERT_EQ(dynamic.exit_code, 0);
  for (const char* lib : {"libcurl", "libcups", "libgio", "libsecret", "libarchive", "libtiff", "libOpenEXR", "libgdk_pixbuf"})
    EXPECT_EQ(dynamic.out.find(std::string("[") + lib), std::string::npos) << lib;
  TempDir dir;
  write_tiff(dir.file("pages.tif"), 30, 20, {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}});
  const std::string out = dir.file("pages.pdf");
  auto run = kavro_test::run_command(
      {invoke, "images_to_pdf", args({dir.file("pages.tif")}, out, "auto", 0).dump()});
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(pdfinfo_pages(out), 3);
}

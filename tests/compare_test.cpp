// compare_pdfs: the pixel rule, documents that differ on known pages, the
// progress events of uneven documents, size and render limits, and the
// renderings checked against pdftoppm at the same resolution.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "engine/png.h"
#include "pdf_fixtures.h"
#include "src/pdf/pages/compare.h"
#include "src/util/base64.h"

using namespace kavro_desktop_lib::pdf::compare;
using namespace kavro_test;

namespace {

// Builds a uniform, fully opaque RGBA image, so a diff of two such images is the same at each
// pixel. The width is widened to size_t before the multiplication, which keeps the byte count out
// of 32-bit arithmetic.
RgbaImage solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  RgbaImage im;
  im.width = w, im.height = h;
  im.pixels.resize(size_t(w) * h * 4);
  for (size_t i = 0; i < im.pixels.size(); i += 4) im.pixels[i] = r, im.pixels[i + 1] = g, im.pixels[i + 2] = b, im.pixels[i + 3] = '\xff';
  return im;
}

// A failed step is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The empty fallbacks then let the caller go on with an empty image instead of reading a
// missing one.
Image decode_b64_png(const std::string& b64) {
  auto bytes = kavro_desktop_lib::base64::decode(b64);
  EXPECT_TRUE(bytes);
  auto im = decode_png(bytes.value_or(""));
  EXPECT_TRUE(im);
  return im.value_or(Image{});
}

// `pages` text pages; page `marked` (0-based, -1 none) also carries a large black box.
std::string doc_with_mark(const std::string& path, int pages, int marked) {
  TempDir tmp;
  const std::string plain = text_pdf(tmp.file("plain.pdf"), pages);
  if (marked < 0) {
    std::filesystem::copy_file(plain, path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  PdfShape shape;
  shape.pages = pages;
  shape.extra_content = "0 0 0 rg 100 100 300 300 re f\n";
  // Each page of marked.pdf carries the box; the qpdf call below takes just one of them and fills
  // the rest from the plain document, so the other pages match it exactly.
  write_pdf(tmp.file("marked.pdf"), shape);
  const std::string m = std::to_string(marked + 1);
  std::vector<std::string> cmd = {"qpdf", "--empty", "--pages"};
  // qpdf counts pages from 1 and z is the last one. For 5 pages with page 2 marked, the ranges are
  // plain 1-2, marked 3 and plain 4-z. The two conditions drop a range that would be empty: marked
  // 0 would ask for 1-0, and a marked last page would ask for a page past the end.
  if (marked > 0) cmd.insert(cmd.end(), {plain, "1-" + std::to_string(marked)});
  cmd.insert(cmd.end(), {tmp.file("marked.pdf"), m});
  if (marked + 1 < pages) cmd.insert(cmd.end(), {plain, std::to_string(marked + 2) + "-z"});
  cmd.insert(cmd.end(), {"--", path});
  auto r = run_command(cmd);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return path;
}

}  // namespace

TEST(CompareDiff, ChannelSumOf31MarksAPixelChanged) {
  struct Case {
    uint8_t r, g, b;
    bool changed;
  };
  // It is the sum over the three channels that counts, not the largest one: 10+10+10 and 0+0+30
  // both stay at 30 and are unchanged, while 10+10+11 and 0+0+31 reach 31.
  for (const auto& c : std::vector<Case>{{10, 10, 10, false}, {10, 10, 11, true}, {0, 0, 30, false}, {0, 0, 31, true}}) {
    // Starting from 100 leaves room for the largest step, 31, without wrapping a byte.
    auto d = compute_diff_image(solid(4, 3, 100, 100, 100), solid(4, 3, 100 + c.r, 100 + c.g, 100 + c.b));
    EXPECT_EQ(d.percentage, c.changed ? 100.0 : 0.0);
    auto im = decode_png(d.png);
    ASSERT_TRUE(im);
    ASSERT_EQ(im->channels, 4);
    const uint8_t* p = im->pixels.data();
    // A changed pixel gets a fixed red whatever its colours were; an unchanged one keeps a
    // lightened grey, 100 becoming 130, at a lower alpha.
    if (c.changed) EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{220, 38, 38, 180}));
    else EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{130, 130, 130, 100}));
  }
  // White lightens to 240; the overlay covers the common area only.
  auto d = compute_diff_image(solid(10, 4, 255, 255, 255), solid(6, 8, 255, 255, 255));
  auto im = decode_png(d.png);
  ASSERT_TRUE(im);
  // The smaller extent wins on each axis separately: width from the second image (6 of 10 and 6),
  // height from the first (4 of 4 and 8).
  EXPECT_EQ(im->width, 6);
  EXPECT_EQ(im->height, 4);
  EXPECT_EQ(im->pixels[0], 240);
  // The limits are 5 and 20 times 2^20, and each one still belongs to the larger scale; a single
  // unit more moves to the next.
  EXPECT_EQ(compare_scale(5'242'880), 0.5f);
  EXPECT_EQ(compare_scale(5'242'881), 0.35f);
  EXPECT_EQ(compare_scale(20'971'520), 0.35f);
  EXPECT_EQ(compare_scale(20'971'521), 0.25f);
}

TEST(ComparePdfs, DocumentsDifferingOnKnownPages) {
  TempDir dir;
  // Both documents come from the same generator, so the box on page index 2 is their one
  // difference, and the other pages can be held to exactly 0.0.
  const std::string a = doc_with_mark(dir.file("a.pdf"), 5, -1), b = doc_with_mark(dir.file("b.pdf"), 5, 2);
  ensure_pdfium_search_dirs();
  RecordingApp app;
  auto r = compare_pdfs(a, b, app);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // ASSERT, because the loop below indexes five entries.
  ASSERT_EQ(r->diffs.size(), 5u);
  for (uint32_t p = 0; p < 5; ++p) {
    EXPECT_EQ(r->diffs[p].page, p);
    if (p == 2) EXPECT_GT(r->diffs[p].diff_percentage, 10.0);
    else EXPECT_EQ(r->diffs[p].diff_percentage, 0.0) << "page " << p;
  }
  // The images are what pdftoppm shows at the same resolution (0.5 px/pt = 36 dpi).
  for (int p : {0, 2}) {
    Image ours = decode_b64_png(r->diffs[size_t(p)].image_b);
    auto theirs = pdftoppm_page(b, p, 36);
    ASSERT_TRUE(theirs);
    // Two different renderers do not agree on each edge pixel, so a small difference is allowed.
    EXPECT_LT(pixel_difference(ours, *theirs), 0.02) << "page " << p;
  }
  // The command answers the same record.
  auto cmd = invoke("compare_pdfs", {{"pathA", a}, {"pathB", b}});
  ASSERT_TRUE(cmd.ok);
  EXPECT_EQ(cmd.value["total_pages_a"], 5);
  // Compared without tolerance: the value must come through JSON unchanged, and a second
  // comparison must give the same result as the first.
  EXPECT_EQ(cmd.value["diffs"][2]["diff_percentage"].get<double>(), r->diffs[2].diff_percentage);
  // nlohmann iterates object keys in sorted order, hence the alphabetical list. An extra or
  // renamed field fails as well as a missing one.
  EXPECT_EQ(std::vector<std::string>({"diff_image", "diff_percentage", "image_a", "image_b", "page"}),
            [&] {
              std::vector<std::string> keys;
              for (auto& [k, v] : cmd.value["diffs"][0].items()) keys.push_back(k);
              return keys;
            }());
}

TEST(ComparePdfs, UnevenDocumentsProgressAndBlanks) {
  TempDir dir;
  const std::string a = text_pdf(dir.file("a3.pdf"), 3), b = text_pdf(dir.file("b5.pdf"), 5);
  ensure_pdfium_search_dirs();
  RecordingApp app;
  auto r = compare_pdfs(a, b, app);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->total_pages_a, 3u);
  EXPECT_EQ(r->total_pages_b, 5u);
  ASSERT_EQ(r->diffs.size(), 5u);
  std::vector<std::string> seen;
  for (const auto& [name, payload] : app.events) {
    EXPECT_EQ(name, "compare-progress");
    EXPECT_EQ(payload["remaining_secs"], 0);
    seen.push_back(std::to_string(payload["current"].get<int>()) + "/" + std::to_string(payload["total"].get<int>()) + " " +
                   payload["phase"].get<std::string>());
  }
  // The total grows as page counts become known: 1 before A is open, 6 = 2 × 3 once A has 3 pages,
  // and 10 = 2 × 5 once B turns out longer. B's steps start after five for A's side, missing pages
  // included, so its first page is 5 + 1 = 6 and the counter jumps from 3 to 6.
  const std::vector<std::string> expected = {
      "0/1 Apertura PDF A…",       "1/6 PDF A — pagina 1/3",   "2/6 PDF A — pagina 2/3",   "3/6 PDF A — pagina 3/3",
      "3/6 Apertura PDF B…",       "6/10 PDF B — pagina 1/5",  "7/10 PDF B — pagina 2/5",  "8/10 PDF B — pagina 3/5",
      "9/10 PDF B — pagina 4/5",   "10/10 PDF B — pagina 5/5", "10/10 Calcolo differenze…"};
  EXPECT_EQ(seen, expected);
  // A's missing pages are white blanks of B's page size: only B's ink differs.
  Image blank = decode_b64_png(r->diffs[4].image_a);
  Image page = decode_b64_png(r->diffs[4].image_b);
  EXPECT_EQ(blank.width, page.width);
  EXPECT_EQ(blank.height, page.height);
  EXPECT_GT(r->diffs[4].diff_percentage, 0.0);
  EXPECT_LT(r->diffs[4].diff_percentage, 20.0);
}

TEST(ComparePdfs, LimitsAndBadInput) {
  TempDir dir;
  const std::string ok = text_pdf(dir.file("ok.pdf"), 1);
  ensure_pdfium_search_dirs();
  // Only the size is read before the limit applies: a sparse file will do.
  write_bytes(dir.file("big.pdf"), "");
  // One byte over 50 × 2^20. The excess vanishes in rounding, which is why the expected message
  // reports 50.0 MB for a file that is refused.
  std::filesystem::resize_file(dir.file("big.pdf"), 52'428'801);
  RecordingApp app;
  auto big = compare_pdfs(dir.file("big.pdf"), ok, app);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "PDF troppo grande per il confronto (max 50 MB). A: 50.0 MB, B: 0.0 MB");
  // The size check comes before the first progress event.
  EXPECT_TRUE(app.events.empty());

  write_bytes(dir.file("not.pdf"), "plain text");
  auto bad = compare_pdfs(dir.file("not.pdf"), ok, app);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("Errore apertura PDF A: ", 0), 0u) << bad.error().message();
  // The recorder is shared by the calls in this test. The oversized file left nothing in it, so
  // the single event belongs to this call, sent before A failed to open.
  EXPECT_EQ(app.events.size(), 1u);
  auto bad_b = compare_pdfs(ok, dir.file("not.pdf"), app);
  ASSERT_FALSE(bad_b.ok());
  EXPECT_EQ(bad_b.error().message().rfind("Errore apertura PDF B: ", 0), 0u);
  encrypt_pdf(ok, dir.file("locked.pdf"));
  EXPECT_FALSE(compare_pdfs(dir.file("locked.pdf"), ok, app).ok());
  auto refused = invoke("compare_pdfs", {{"pathA", "/etc/passwd"}, {"pathB", "/nowhere/x.pdf"}});
  EXPECT_NE(message_of(refused).find("Accesso negato"), std::string::npos);

  // A page that cannot be rendered (beyond the render limits here) fails the
  // comparison, naming the page and the document: a blank in its place would
  // be reported as a difference found, or as two equal pages.
  PdfShape huge;
  huge.width = huge.height = 30000;
  write_pdf(dir.file("huge.pdf"), huge);
  // The page is tried on both sides, because the message has to name the right document; it counts
  // pages from 1, unlike the page field of the records.
  for (const auto& [a, b, which] : {std::tuple{dir.file("huge.pdf"), ok, "A"}, std::tuple{ok, dir.file("huge.pdf"), "B"}}) {
    auto r = compare_pdfs(a, b, app);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().rfind(std::string("Confronto non riuscito: impossibile visualizzare la pagina 1 del PDF ") +
                                            which + ": ", 0), 0u) << r.error().message();
  }
}

// Numbers from outside, end to end through kavro-invoke: what would reach a
// file as an infinity is refused before anything is written, and the largest
// values still accepted give files that every reader takes (qpdf, pdfinfo,
// pdftoppm, mutool), with the boxes drawn.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"

using namespace kavro_test;

namespace {

CommandOutput invoke_cli(const std::string& command, const nlohmann::json& args) {
  return run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", command, args.dump()});
}

// Every reader opens the file and renders its first page.
void readers_accept(const std::string& pdf) {
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(pdf, &report)) << report;
  EXPECT_EQ(pdfinfo_pages(pdf), 1);
  auto mu = run_command({"mutool", "draw", "-q", "-o", pdf + ".png", pdf, "1"});
  EXPECT_EQ(mu.exit_code, 0) << mu.err;
  EXPECT_EQ(mu.err.find("error"), std::string::npos) << mu.err;
  auto info = run_command({"mutool", "show", pdf, "trailer"});
  EXPECT_EQ(info.exit_code, 0);
  // No infinity and no real of absurd length anywhere in the objects.
  const std::string qdf = annot_fixtures::qdf_text(pdf);
  EXPECT_FALSE(std::regex_search(qdf, std::regex("(^|[^A-Za-z])-?(inf|nan)([^A-Za-z]|$)", std::regex::icase)));
  EXPECT_FALSE(std::regex_search(qdf, std::regex("[0-9.]{40}")));
}

}  // namespace

TEST(ArgumentRanges, OverflowingNumbersWriteNothing) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  const std::string out = dir.file("out.pdf");
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const Case cases[] = {
      {"add_watermark", {{"path", in}, {"outputPath", out}, {"watermarkText", "W"}, {"fontSize", 1e39}, {"opacity", 0.5},
                         {"rotation", 0}, {"color", "#ff0000"}, {"position", "center"}}},
      {"apply_redactions", {{"path", in}, {"outputPath", out},
                            {"redactions", {{{"page", 0}, {"x", 0}, {"y", 0}, {"width", 1e300}, {"height", 1}, {"color", "#000000"}}}}}},
      {"flatten_annotations", {{"path", in}, {"outputPath", out},
                               {"annotations", {{{"type", "redact"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.1},
                                                 {"width", 1e39}, {"height", 0.1}, {"color", "#000000"}}}}}},
  };
  for (const auto& c : cases) {
    auto r = invoke_cli(c.command, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.command << r.out;
    EXPECT_NE(r.out.find("between -1000000 and 1000000"), std::string::npos) << c.command << r.out;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.command;
  }
}

TEST(ArgumentRanges, LargestAcceptedNumbersGiveFilesReadersTake) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  {
    // An area far larger than the page covers it all, and the box is painted.
    const std::string out = dir.file("redacted.pdf");
    auto r = invoke_cli("apply_redactions",
                        {{"path", in}, {"outputPath", out},
                         {"redactions", {{{"page", 0}, {"x", -5e5}, {"y", -5e5}, {"width", 1e6}, {"height", 1e6},
                                          {"color", "#000000"}, {"label", "X"}}}}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    readers_accept(out);
    EXPECT_EQ(pdftotext(out, 1).find("Kavro"), std::string::npos);
    auto img = pdftoppm_page(out, 0, 36);
    ASSERT_TRUE(img);
    const uint8_t* px = &img->pixels[(size_t(img->height / 2) * img->width + img->width / 2) * img->channels];
    EXPECT_LT(px[0] + px[1] + px[2], 30) << "the box is drawn";
  }
  {
    const std::string out = dir.file("flattened.pdf");
    auto r = invoke_cli("flatten_annotations",
                        {{"path", in}, {"outputPath", out},
                         {"annotations", {{{"type", "redact"}, {"page_index", 0}, {"x", -5e5}, {"y", -5e5}, {"width", 1e6},
                                           {"height", 1e6}, {"color", "#000000"}, {"opacity", 1e6}, {"stroke_width", 1e6}}}}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    readers_accept(out);
    EXPECT_EQ(pdftotext(out, 1).find("Kavro"), std::string::npos);
  }
  {
    const std::string out = dir.file("watermarked.pdf");
    auto r = invoke_cli("add_watermark", {{"path", in}, {"outputPath", out}, {"watermarkText", "W"}, {"fontSize", 1e6},
                                          {"opacity", 1}, {"rotation", -1e6}, {"color", "#ff0000"}, {"position", "center"}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    readers_accept(out);
  }
}

// The batch reads its settings with the direct command's checks, and an
// opacity is a number from 0 to 1 for both: a refused value is the surface's
// argument error, answered before any folder, event or file.
TEST(ArgumentRanges, WatermarkAndBatchSettingsOutOfRangeAreArgumentErrors) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  const std::string out = dir.file("out.pdf");
  auto watermark = [&](double opacity) {
    return nlohmann::json{{"path", in}, {"outputPath", out}, {"watermarkText", "W"}, {"fontSize", 40}, {"opacity", opacity},
                          {"rotation", 0}, {"color", "#ff0000"}, {"position", "center"}};
  };
  auto batch = [&](const char* operation, nlohmann::json params) {
    return nlohmann::json{{"files", {in}}, {"operation", operation}, {"outputDir", dir.file("batch")}, {"params", params}};
  };
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"add_watermark", watermark(-5), "invalid args `opacity` for command `add_watermark`: invalid value: floating point `-5.0`, expected an opacity between 0 and 1"},
      {"add_watermark", watermark(1.5), "expected an opacity between 0 and 1"},
      {"batch_process", batch("watermark", {{"opacity", -5}}),
       "invalid args `params` for command `batch_process`: opacity: invalid value: integer `-5`, expected an opacity between 0 and 1"},
      {"batch_process", batch("watermark", {{"font_size", 1e30}}), "font_size: invalid value: floating point `"},
      {"batch_process", batch("watermark", {{"rotation", 1e308}}), "rotation: invalid value"},
      {"batch_process", batch("export_images", {{"scale", -1e9}}), "scale: invalid value"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.args);
    ASSERT_FALSE(r.ok) << c.args.dump();
    ASSERT_TRUE(r.value.is_string()) << "the surface's argument error: " << r.value.dump();
    EXPECT_NE(r.value.get<std::string>().find(c.error), std::string::npos) << r.value.dump();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(dir.file("batch")));
  }
  // The edges are accepted, and the file says what was asked.
  for (double opacity : {0.0, 1.0}) {
    auto r = invoke("add_watermark", watermark(opacity));
    ASSERT_TRUE(r.ok) << r.value.dump();
    readers_accept(out);
    const std::string qdf = annot_fixtures::qdf_text(out);
    EXPECT_TRUE(std::regex_search(qdf, std::regex("/CA " + std::string(opacity == 0 ? "0" : "1") + "(\\.0*)?\\b"))) << opacity;
  }
}

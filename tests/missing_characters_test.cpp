// New text holding characters that no face on this machine draws (a
// private-use and an unassigned code point): asked to check, each writer of
// new text (watermark, flattened text box, text edit) refuses before it
// writes anything and names exactly those characters; told to go on, it
// writes a file qpdf and pdftotext accept, with the rest of the text.
#include <gtest/gtest.h>

#include <filesystem>

#include "pdf_fixtures.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/text/text_read.h"

using namespace kavro_test;
namespace shaped = kavro_desktop_lib::pdf::shaped_text;
namespace t = kavro_desktop_lib::pdf::text;
using nlohmann::json;

namespace {

// U+E000 (private use) and U+0378 (unassigned) between letters every
// machine has a face for, Greek and Han included.
const std::string kMissing = "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xee\x80\x80 \xe6\x9c\xba\xe5\xaf\x86 \xcd\xb8 OK \xee\x80\x80";
const std::string kDrawable = "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe6\x9c\xba\xe5\xaf\x86 OK";

}  // namespace

TEST(MissingCharacters, TheCheckNamesExactlyTheCharactersNoFaceDraws) {
  struct Case {
    std::vector<shaped::NewText> texts;
    std::string named;  // "" when the check passes
  } cases[] = {
      {{{"Helvetica", kDrawable}}, ""},
      {{{"Helvetica", kMissing}}, "U+E000, U+0378"},
      // Each character once, over several texts and families, in the order met.
      {{{"Times-Roman", "\xcd\xb8 a"}, {"Arial", "b \xee\x80\x80 \xcd\xb8"}}, "U+0378, U+E000"},
      {{{"Helvetica", "\xf4\x8f\xbf\xbd"}}, "U+10FFFD"},
  };
  for (const auto& c : cases) {
    auto checked = shaped::check_characters(c.texts);
    if (c.named.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.named;
    const json e = checked.error().to_json();
    EXPECT_EQ(e["kind"], "pdf");
    EXPECT_EQ(e["code"], "missing_characters");
    EXPECT_EQ(e["message"], "Nessun font di questo computer contiene questi caratteri: " + c.named);
  }
}

TEST(MissingCharacters, EveryWriterAskedToCheckWritesNothingAndGoesOnWhenTold) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  struct Case {
    const char* command;
    bool in_place;
    std::function<json(const std::string& in, const std::string& out, const std::string& text)> args;
  } cases[] = {
      {"add_watermark", false,
       [](const std::string& in, const std::string& out, const std::string& text) {
         return json{{"path", in}, {"outputPath", out}, {"watermarkText", text}, {"watermarkImage", nullptr},
                     {"fontSize", 30}, {"opacity", 1}, {"rotation", 0}, {"color", "#000000"},
                     {"position", "center"}, {"fontFamily", "Helvetica"}, {"scale", nullptr}};
       }},
      {"flatten_annotations", false,
       [](const std::string& in, const std::string& out, const std::string& text) {
         json box = {{"type", "text"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.5}, {"width", 0.8}, {"height", 0.1},
                     {"color", "#000000"}, {"text", text}, {"font_size", 14}};
         return json{{"path", in}, {"annotations", json::array({box})}, {"outputPath", out}};
       }},
      {"apply_text_edits", true,
       [](const std::string& in, const std::string&, const std::string& text) {
         auto blocks = t::get_text_blocks(in, 0);
         json edits = json::array();
         if (blocks.ok())
           for (const auto& b : *blocks)
             for (const auto& l : b.lines)
               if (l.text == "alpha beta gamma")
                 edits.push_back({{"x", l.x}, {"y", l.y}, {"width", l.width}, {"height", l.height},
                                  {"original_text", l.text}, {"new_text", text}, {"font_size", l.font_size},
                                  {"color", "#000000"}});
         EXPECT_EQ(edits.size(), 1u);
         return json{{"path", in}, {"pageIndex", 0}, {"edits", edits}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string in = text_pdf(dir.file(std::string(c.command) + ".pdf"), 1);
    const std::string out = c.in_place ? in : dir.file(std::string(c.command) + "_out.pdf");
    const std::string before = read_bytes(in);

    json args = c.args(in, out, kMissing);
    args["checkCharacters"] = true;
    const Answer refused = invoke(c.command, args);
    ASSERT_FALSE(refused.ok);
    EXPECT_EQ(refused.value.value("code", ""), "missing_characters") << refused.value.dump();
    EXPECT_EQ(message_of(refused), "Nessun font di questo computer contiene questi caratteri: U+E000, U+0378");
    EXPECT_EQ(read_bytes(in), before);
    if (!c.in_place) EXPECT_FALSE(std::filesystem::exists(out));

    // Text every character of which has a face passes the check.
    json drawable = c.args(in, out, kDrawable);
    drawable["checkCharacters"] = true;
    const Answer passed = invoke(c.command, drawable);
    EXPECT_TRUE(passed.ok) << passed.value.dump();
    EXPECT_NE(pdftotext(out, 1).find("OK"), std::string::npos);
    if (c.in_place) {
      // Back to the line the next edit names.
      write_bytes(in, before);
    }

    // Told to go on (or not asked to check): written, missing glyphs and all.
    for (const json& go_on : {json(false), json(nullptr)}) {
      std::filesystem::remove(out);
      if (c.in_place) write_bytes(in, before);
      json again = c.args(in, out, kMissing);
      again["checkCharacters"] = go_on;
      const Answer written = invoke(c.command, again);
      ASSERT_TRUE(written.ok) << written.value.dump();
      std::string report;
      EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
      const std::string read = pdftotext(out, 1);
      EXPECT_NE(read.find("OK"), std::string::npos) << read;
      EXPECT_NE(read.find("\xe6\x9c\xba\xe5\xaf\x86"), std::string::npos) << read;
    }
  }
}

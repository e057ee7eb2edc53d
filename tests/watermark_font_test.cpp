// Watermark fonts: standard names, embedded TrueType faces, the fallback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/fonts/watermark_font.h"
#include "src/util/fs_util.h"

using namespace kavro_desktop_lib::pdf::annotations;
using OH = QPDFObjectHandle;

namespace {

// The cast to int lets the count be compared with Case::added and with getObj() without mixing
// signed and unsigned.
int object_count(QPDF& q) { return static_cast<int>(q.getObjectCount()); }

}  // namespace

TEST(WatermarkFont, ChoosesStandardEmbeddedOrFallback) {
  struct Case {
    const char* family;
    const char* subtype;
    const char* base;
    // Growth of the object count: 1 for a font that is a lone dictionary, 3 for one that also
    // brings a descriptor and a font file stream.
    int added;
  } cases[] = {
      {"Helvetica", "/Type1", "/Helvetica", 1},
      {"Times-BoldItalic", "/Type1", "/Times-BoldItalic", 1},
      {"ZapfDingbats", "/Type1", "/ZapfDingbats", 1},
      {"helvetica", "/Type1", "/Helvetica", 1},
      {"Courier New", "/Type1", "/Helvetica", 1},
      {"Impact-Bold", "/Type1", "/Helvetica", 1},
      {"", "/Type1", "/Helvetica", 1},
      {"Arial-Bold", "/TrueType", "/Arial-Bold", 3},
      {"Georgia-Italic", "/TrueType", "/Georgia-Italic", 3},
      {"Verdana", "/TrueType", "/Verdana", 3},
      {"Trebuchet-BoldItalic", "/TrueType", "/Trebuchet-BoldItalic", 3},
      {"Impact", "/TrueType", "/Impact", 3},
  };
  for (const auto& c : cases) {
    // A fresh document for each case, so a font added by an earlier case cannot change the count.
    QPDF q;
    q.emptyPDF();
    int before = object_count(q);
    QPDFObjGen id = watermark_font(q, c.family);
    EXPECT_EQ(object_count(q) - before, c.added) << c.family;
    // New objects take the next free numbers, so from a count of n a standard font is n + 1 and an
    // embedded one n + 3. What the font refers to has to be added before it.
    EXPECT_EQ(id.getObj(), object_count(q)) << "the font is the last object added: " << c.family;
    OH f = q.getObject(id);
    EXPECT_EQ(f.getKey("/Subtype").getName(), c.subtype) << c.family;
    EXPECT_EQ(f.getKey("/BaseFont").getName(), c.base) << c.family;
    EXPECT_EQ(f.getKey("/Encoding").getName(), "/WinAnsiEncoding") << c.family;
    if (c.added == 3) {
      OH d = f.getKey("/FontDescriptor");
      EXPECT_EQ(d.getKey("/Flags").getIntValue(), 32);
      OH file = d.getKey("/FontFile2");
      ASSERT_TRUE(file.isStream()) << c.family;
      auto path = watermark_font_file(c.family);
      ASSERT_TRUE(path);
      // /Length1 is the size of the font program before any stream filter, hence the size of the
      // file on disk.
      EXPECT_EQ(file.getDict().getKey("/Length1").getIntValue(), (long long)std::filesystem::file_size(*path));
      // One width for each code from 32 to 255: 255 - 32 + 1 = 224.
      EXPECT_EQ(f.getKey("/Widths").getArrayNItems(), 224);
    }
  }
}

TEST(WatermarkFont, WidthsComeFromTheFace) {
  auto data = kavro_desktop_lib::fs_util::read_file(*watermark_font_file("Arial"));
  ASSERT_TRUE(data.ok());
  auto w = truetype_winansi_widths(*data);
  ASSERT_TRUE(w);
  // Liberation Sans keeps Arial's metrics.
  EXPECT_EQ((*w)[' ' - 32], 278);
  // The table starts at code 32, so 'A' (65) sits at index 33. Widths are in thousandths of the
  // em.
  EXPECT_EQ((*w)['A' - 32], 667);
  EXPECT_EQ((*w)['i' - 32], 222);
  // Code 0x80 stands for U+20AC in this encoding, so looking the byte up directly as a character
  // number would miss the glyph.
  EXPECT_EQ((*w)[0x80 - 32], 556);  // the euro sign through the code page
  EXPECT_EQ((*w)[0xE9 - 32], 556);  // e acute
  EXPECT_FALSE(truetype_winansi_widths("not a font"));
  // Long enough to hold a font header, so here the content has to be refused and not just the
  // length.
  EXPECT_FALSE(truetype_winansi_widths(std::string(64, '\0')));
}

TEST(WatermarkFont, MissingFaceFallsBackToHelvetica) {
  auto dir = std::filesystem::temp_directory_path() / ("kavro_fonts_" + kavro_desktop_lib::fs_util::random_hex(6));
  std::filesystem::create_directory(dir);
  set_watermark_font_dir_for_tests(dir.string());
  QPDF q;
  q.emptyPDF();
  OH f = q.getObject(watermark_font(q, "Arial-Bold"));
  // Undone before the checks, so the override does not reach later tests. The font dictionary
  // already lives in q and no longer needs the folder.
  set_watermark_font_dir_for_tests(std::nullopt);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(f.getKey("/Subtype").getName(), "/Type1");
  EXPECT_EQ(f.getKey("/BaseFont").getName(), "/Helvetica");
}

TEST(WatermarkFont, TheEnvironmentDoesNotMoveTheFaces) {
  // A variable naming an empty folder must not turn the shipped faces into Helvetica.
  auto dir = std::filesystem::temp_directory_path() / ("kavro_fonts_" + kavro_desktop_lib::fs_util::random_hex(6));
  std::filesystem::create_directory(dir);
  setenv("KAVRO_FONT_DIR", dir.c_str(), 1);
  QPDF q;
  q.emptyPDF();
  OH f = q.getObject(watermark_font(q, "Arial"));
  unsetenv("KAVRO_FONT_DIR");
  std::filesystem::remove_all(dir);
  // The font was made while the variable was set, so its subtype shows that the variable had no
  // say.
  EXPECT_EQ(f.getKey("/Subtype").getName(), "/TrueType");
  EXPECT_EQ(watermark_font_dir(), "/usr/share/fonts/truetype");
}

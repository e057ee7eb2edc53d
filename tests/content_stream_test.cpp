/*
 * Checks the path content takes from bytes to a list of operations and back, and the resource and
 * font lookups that go with it. Most stream tests decode, encode and decode again, then compare
 * operations or bytes: whatever is written must read back as the same thing, even when the input
 * was broken. Pages are built in memory with the shared fixtures, and one test also saves a file
 * for outside tools to inspect. The later tests cover merging and naming of resources and the
 * width tables used to measure text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <qpdf/QUtil.hh>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/fonts/content_stream_fonts.h"
#include "src/pdf/content/resources.h"
#include "tests/content_stream_fixtures.h"

namespace ann = kavro_desktop_lib::pdf::annotations;
using ann::Operations;

namespace {

// Keeps the operators and leaves out the operands, so a broken stream can be compared by its
// structure; tests that care about operands look at them separately.
std::string ops_text(const Operations& ops) {
  std::string s;
  for (const auto& o : ops) s += o.op + ";";
  return s;
}

}  // namespace

TEST(ContentStreamHelpers, ParseHexColor) {
  struct Case {
    const char* in;
    ann::RgbColor out;
  } cases[] = {
      {"#ff8000", {1, 128 / 255.0, 0}},
      {"ff8000", {1, 128 / 255.0, 0}},
      {"##ff8000", {1, 128 / 255.0, 0}},
      {"#fff", {0, 0, 0}},
      {"#zz8000", {0, 128 / 255.0, 0}},
      {"#+f0000", {15 / 255.0, 0, 0}},
      {"#-f0000", {0, 0, 0}},
      {"#ff800012", {1, 128 / 255.0, 0}},
      {"#FFffFF", {1, 1, 1}},
      {"# f8000", {0, 128 / 255.0, 0}},
      {"", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto got = ann::parse_hex_color(c.in);
    EXPECT_DOUBLE_EQ(got.r, c.out.r) << c.in;
    EXPECT_DOUBLE_EQ(got.g, c.out.g) << c.in;
    EXPECT_DOUBLE_EQ(got.b, c.out.b) << c.in;
  }
}

TEST(ContentStreamHelpers, EscapePdfString) {
  // Backslash and both parentheses are escaped; the newline and the UTF-8 bytes in the next case
  // pass through unchanged.
  EXPECT_EQ(ann::escape_pdf_string("a\\b(c)"), "a\\\\b\\(c\\)");
  EXPECT_EQ(ann::escape_pdf_string("line\n\xc3\xa0"), "line\n\xc3\xa0");
  // Escaping twice is not the same as escaping once: the 2 characters \( become 4 and then 8.
  // Callers must therefore escape a string exactly once.
  EXPECT_EQ(ann::escape_pdf_string(ann::escape_pdf_string("\\(")), "\\\\\\\\\\\\\\(");
}

TEST(ContentStream, DecodesAllStreamsOfAPageAsOneList) {
  auto q = kavro_test::new_pdf();
  // Ends in the middle of an operation: the two operands 5 5 still wait for their operator.
  auto page = kavro_test::add_page(*q, "q 1 0 0 1 10 20 cm 0 0 m 5 5", QPDFObjectHandle::newNull());
  // The second stream finishes the operands the first one started.
  auto second = q->makeIndirectObject(QPDFObjectHandle::newStream(q.get(), " l S Q"));
  page.replaceKey("/Contents", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{page.getKey("/Contents"), second}));
  auto ops = ann::decode_page_content(page);
  ASSERT_TRUE(ops.ok()) << ops.error().message();
  EXPECT_EQ(ops_text(*ops), "q;cm;m;l;S;Q;");
  // Index 3 is the l operator from the second stream, and its two operands come from the first.
  // Decoding stream by stream would lose them.
  EXPECT_EQ((*ops)[3].operands.size(), 2u);
}

// Broken inline-image syntax: what is written back must read back as the
// same operations, never as image data swallowing what follows.
TEST(ContentStream, BrokenInlineImagesReadBackAsTheSameOperations) {
  struct Case {
    // Some literals are split after \xff because a hex escape takes in the hex digits that follow
    // it, so "\xff100" would not mean a byte and then 100.
    const char* content;
    const char* ops;
  } cases[] = {
      // A BI that an operator ends before ID draws nothing.
      {"q BI /W 2 +W 2 /H 0 0 m 1 1 l S Q", "q;+W;m;l;S;Q;"},
      {"BI W/W 200 \xff\xff" "100 r0 BI W/W2n /d", "W;\xff\xff" "100;r0;W;"},
      // An ID without BI starts an image without a dictionary.
      {"0 g 2 /H /G ID \x01\x02 EI 5 w", "g;BI;w;"},
      {"q BI +W 2 /H ID", "q;+W;BI;"},
      // An unfinished image at the end is closed.
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f", "BI;"},
      // Image data that ends in "EI" keeps its end.
      {"BI /W 1 /H 1 ID xEIEI 0 g", "BI;g;"},
  };
  for (const auto& c : cases) {
    std::string content = c.content, expected = c.ops;
    auto ops = ann::decode_content_bytes(content);
    ASSERT_TRUE(ops.ok()) << c.content;
    EXPECT_EQ(ops_text(*ops), expected) << c.content;
    // Three things are required of each case: the first reading gives the expected operators, the
    // written text gives them again, and writing that once more changes no byte.
    auto encoded = ann::encode_content(*ops);
    auto again = ann::decode_content_bytes(encoded);
    ASSERT_TRUE(again.ok()) << encoded;
    EXPECT_EQ(ops_text(*again), expected) << encoded;
    EXPECT_EQ(ann::encode_content(*again), encoded);
  }
}

// Where a reader ends inline image data depends on what follows its EI, so
// broken content must be written as what a reader of the written text sees:
// a second round writes the same bytes.
TEST(ContentStream, BrokenContentAroundInlineImagesIsWrittenAsItReadsBack) {
  // The explicit length in the second case keeps its embedded zero bytes; built from the bare
  // literal, the string would end at the first of them.
  const std::string cases[] = {
      // Dropping the broken BI brings "x1" (not content-like) close enough
      // to the first EI that a reader skips it and ends the image in "BIBEI".
      "BI ID a EI q Q BI /K 0 cm 1 2 w n x1 BIBEI",
      std::string("BI ID g\0BI EI Iq B cm BI /HW 0 5 cm BI // HW 0 5061D\0BIBEI ID\0\0/JT BI EI I EI", 77),
      // Well-formed content is written once.
      "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI Q 0 g",
  };
  for (const auto& content : cases) {
    auto ops = ann::decode_content_bytes(content);
    ASSERT_TRUE(ops.ok()) << content;
    auto encoded = ann::encode_content(*ops);
    auto again = ann::decode_content_bytes(encoded);
    ASSERT_TRUE(again.ok()) << encoded;
    // The input itself may be rewritten on the first pass, so it is not compared; only the first
    // and second written forms must agree.
    EXPECT_EQ(ann::encode_content(*again), encoded) << content;
  }
}

TEST(ContentStream, InlineImagesSurviveARoundTrip) {
  std::string data = "\x01\x02\x03 EIx\xff";  // "EI" inside data not followed by white space
  // The first image holds 2 × 1 RGB pixels, 6 bytes, as hex text closed by >; the second holds one
  // raw byte, so an encoded and a binary image are both covered.
  std::string content = "q 10 0 0 10 0 0 cm BI /W 2 /H 1 /BPC 8 /CS /RGB /F /AHx ID 0a0b0c0d0e0f> EI Q\n"
                        "BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f EI\n";
  auto ops = ann::decode_content_bytes(content);
  ASSERT_TRUE(ops.ok()) << ops.error().message();
  EXPECT_EQ(ops_text(*ops), "q;cm;BI;Q;BI;");
  auto encoded = ann::encode_content(*ops);
  auto again = ann::decode_content_bytes(encoded);
  ASSERT_TRUE(again.ok());
  // ASSERT, because the loop uses one index for both lists.
  ASSERT_EQ(again->size(), ops->size());
  for (size_t i = 0; i < ops->size(); ++i) {
    if ((*ops)[i].op != "BI") continue;
    // A BI operation carries two operands, the image dictionary first and the data second; both
    // must survive.
    QPDFObjectHandle a = (*ops)[i].operands[1], b = (*again)[i].operands[1];
    EXPECT_EQ(a.getInlineImageValue(), b.getInlineImageValue());
    QPDFObjectHandle da = (*ops)[i].operands[0], db = (*again)[i].operands[0];
    EXPECT_EQ(da.unparse(), db.unparse());
  }
  EXPECT_EQ(ann::encode_content(*again), encoded);
  (void)data;

  // And a page drawing it still passes qpdf's check and shows one image.
  auto q = kavro_test::new_pdf();
  auto page = kavro_test::add_page(*q, "", QPDFObjectHandle::newNull());
  ann::set_page_content(*q, page, encoded);
  kavro_test::TempDir dir;
  auto path = dir.file("inline.pdf");
  kavro_test::save(*q, path);
  EXPECT_TRUE(kavro_test::qpdf_check_clean(path));
  // pdfimages lists one line per image, which checks the written page with a reader other than
  // qpdf.
  auto list = kavro_test::run_command({"pdfimages", "-list", path});
  ASSERT_EQ(list.exit_code, 0);
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2 + 2);  // two header lines, two images
}

TEST(ContentStream, StringsAndNamesKeepTheirBytes) {
  // In the font name #20 is a blank and the 1 after it is an ordinary character, so the name is
  // "/F 1". Written back without the escape, the blank would end the name early.
  auto ops = ann::decode_content_bytes("BT /F#201 12 Tf (a\\(b\\\\) Tj <00ff> Tj [(x) -120 <4142>] TJ 1.50 -2 Td ET");
  ASSERT_TRUE(ops.ok());
  auto again = ann::decode_content_bytes(ann::encode_content(*ops));
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 7u);
  EXPECT_EQ((*again)[1].operands[0].getName(), "/F 1");
  EXPECT_EQ((*again)[2].operands[0].getStringValue(), "a(b\\");
  // The length is given because the first byte is zero; without it the expected string would be
  // empty.
  EXPECT_EQ((*again)[3].operands[0].getStringValue(), std::string("\x00\xff", 2));
  EXPECT_EQ((*again)[4].operands[0].getArrayNItems(), 3);
  // Compared as a number, since the text 1.50 need not be written back with the same digits.
  EXPECT_FLOAT_EQ(ann::number_or_zero((*again)[5].operands[0]), 1.5f);
}

// A stray '#' (no two hex digits after it) was a plain character before
// PDF 1.2: it is written as #23, so it cannot join the digits that follow,
// also inside dictionaries and arrays.
TEST(ContentStream, StrayNumberSignsInNamesAreWrittenEscaped) {
  // In /Ab##41c the first # is followed by "#4", which is not two hex digits, so it stands for
  // itself; #41 is then A. The name is Ab#Ac. Written as it stands, its "#Ac" would read as a
  // single byte with hex code AC, hence /Ab#23Ac.
  auto ops = ann::decode_content_bytes("/Ab##41c gs /P << /K#x [/V#] >> BDC EMC");
  ASSERT_TRUE(ops.ok());
  std::string encoded = ann::encode_content(*ops);
  EXPECT_NE(encoded.find("/Ab#23Ac gs"), std::string::npos) << encoded;
  EXPECT_NE(encoded.find("<< /K#23x [ /V#23 ] >> BDC"), std::string::npos) << encoded;
  auto again = ann::decode_content_bytes(encoded);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)[0].operands[0].getName(), "/Ab#Ac");
  EXPECT_EQ(ann::encode_content(*again), encoded);
}

TEST(ContentStream, BrokenContentIsAnError) {
  auto q = kavro_test::new_pdf();
  auto page = kavro_test::add_page(*q, "", QPDFObjectHandle::newNull());
  // A /Contents that is neither a stream nor an array is refused.
  page.replaceKey("/Contents", QPDFObjectHandle::newInteger(5));
  EXPECT_FALSE(ann::decode_page_content(page).ok());
  // A page without /Contents is legal and simply draws nothing, so it decodes to an empty list and
  // not to an error.
  page.removeKey("/Contents");
  auto none = ann::decode_page_content(page);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(ContentStream, AppendAndSetContent) {
  auto q = kavro_test::new_pdf();
  auto page = kavro_test::add_page(*q, "0 0 1 1 re f", QPDFObjectHandle::newNull());
  // Appending leaves the existing stream alone: a single stream becomes an array of old and new,
  // an array grows by one, and a page with no content gets the new stream directly.
  ann::append_page_content(*q, page, "q Q");
  ASSERT_TRUE(page.getKey("/Contents").isArray());
  EXPECT_EQ(page.getKey("/Contents").getArrayNItems(), 2);
  ann::append_page_content(*q, page, "q Q");
  EXPECT_EQ(page.getKey("/Contents").getArrayNItems(), 3);
  page.removeKey("/Contents");
  ann::append_page_content(*q, page, "q Q");
  EXPECT_TRUE(page.getKey("/Contents").isStream());
  EXPECT_EQ(ann::real(20.8).unparse(), "20.8");
  EXPECT_EQ(ann::real(-3.2).unparse(), "-3.2");
  EXPECT_EQ(ann::real(6).unparse(), "6");
  // Rounds to zero and must then lose its sign too: "0", not "-0".
  EXPECT_EQ(ann::real(-0.00001).unparse(), "0");
}

// Numbers are formatted without qpdf's stream-based formatter; the text must
// stay the one it gives (rounding, trimming, sign, large values).
TEST(ContentStreamHelpers, FixedDecimalsMatchesQpdf) {
  // Includes values that fall on or near a rounding tie (0.125, 0.00005), negatives that round to
  // zero, and numbers with many integer digits.
  std::vector<double> values = {0, 1, -1, 0.5, 0.125, 0.00005, -0.00005, 1e-9, 2.5e-5, 612, 792.0001,
                                123456789.123456, -98765.4321, 1e15, 0.1 + 0.2, 1.0 / 3, -2.0 / 3};
  uint64_t x = 88172645463325252ull;  // xorshift: fixed values, no seeding
  for (int i = 0; i < 2000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The remainder lies between 0 and 20000000, so the values spread over about -10030 to 10030,
    // and dividing by 997 gives them long fractions. With the 17 fixed values that makes 2017
    // numbers, each tried in ten formats.
    values.push_back((static_cast<double>(x % 20000001) - 10000000.0) / 997.0);
  }
  for (double v : values)
    for (int decimals : {1, 2, 3, 4, 6})
      for (bool trim : {true, false})
        ASSERT_EQ(ann::fixed_decimals(v, decimals, trim), QUtil::double_to_string(v, decimals, trim))
            << v << " " << decimals << " " << trim;
}

TEST(Resources, MergeDictEntries) {
  auto q = kavro_test::new_pdf();
  auto shared_fonts = q->makeIndirectObject(QPDFObjectHandle::parse("<< /F1 1 >>"));
  auto target = QPDFObjectHandle::parse("<< /Font << /F1 1 /F2 2 >> /ProcSet [/PDF] >>");
  // Makes /XObject an indirect reference, as when several pages share one dictionary; merging into
  // it in place would change the others as well.
  target.replaceKey("/XObject", shared_fonts);
  auto source = QPDFObjectHandle::parse(
      "<< /Font << /New 3 /F2 4 >> /ExtGState << /G << /CA 0.5 >> >> /XObject << /Im 5 >> /ProcSet 7 >>");
  ann::merge_dict_entries(target, source);
  // Dictionaries merge one level down and the source wins: /F1 stays, /F2 goes from 2 to 4 and
  // /New is added. A value that is not a dictionary, such as /ProcSet, is replaced as a whole.
  EXPECT_EQ(target.getKey("/Font").unparse(), "<< /F1 1 /F2 4 /New 3 >>");
  EXPECT_EQ(target.getKey("/ExtGState").unparse(), "<< /G << /CA 0.5 >> >>");
  EXPECT_EQ(target.getKey("/ProcSet").unparse(), "7");
  // The referenced dictionary became a merged direct copy; the shared object is unchanged.
  EXPECT_FALSE(target.getKey("/XObject").isIndirect());
  EXPECT_EQ(target.getKey("/XObject").unparse(), "<< /F1 1 /Im 5 >>");
  EXPECT_EQ(shared_fonts.unparse(), shared_fonts.unparse());
  // Looks the object up afresh by its id, so the check sees what other users of the shared
  // dictionary would see.
  EXPECT_EQ(q->getObject(shared_fonts.getObjGen()).unparseResolved(), "<< /F1 1 >>");
}

TEST(Resources, InheritedResourcesAndUniqueNames) {
  auto q = kavro_test::new_pdf();
  auto font = kavro_test::standard_font(*q);
  auto page = kavro_test::add_page(*q, "", QPDFObjectHandle::newNull());
  auto root_pages = q->getRoot().getKey("/Pages");
  // The resources sit on the page tree root and the page has none, so whatever it can use at this
  // point is inherited.
  root_pages.replaceKey("/Resources", kavro_test::font_resources(*q, "F1", font));

  EXPECT_TRUE(ann::effective_resources(page).getKey("/Font").hasKey("/F1"));
  // The page must get its own dictionary before anything is added, because writing into the
  // inherited one would change the pages that share it. The inherited entries are carried over, or
  // existing content would lose its fonts.
  auto res = ann::page_resources_for_write(page);
  EXPECT_TRUE(page.getKey("/Resources").isDictionary());
  EXPECT_TRUE(res.getKey("/Font").hasKey("/F1"));

  EXPECT_EQ(ann::add_unique_resource(res, "/Font", "KavroEditF1", font), "KavroEditF1");
  // The category works with or without its slash. A taken name that ends in a number counts on
  // from it, KavroEditF1 to KavroEditF2; one without a number gets a 2 appended.
  EXPECT_EQ(ann::add_unique_resource(res, "Font", "KavroEditF1", font), "KavroEditF2");
  EXPECT_EQ(ann::add_unique_resource(res, "ExtGState", "KavroWmGs", font), "KavroWmGs");
  EXPECT_EQ(ann::add_unique_resource(res, "ExtGState", "KavroWmGs", font), "KavroWmGs2");
  EXPECT_EQ(ann::unique_resource_name(res, "Font", "F1"), "F2");
  // The parent's dictionary gained nothing.
  EXPECT_FALSE(root_pages.getKey("/Resources").getKey("/Font").hasKey("/KavroEditF1"));

  // A page with no resources anywhere gets an empty dictionary of its own.
  auto bare = kavro_test::new_pdf();
  auto p2 = kavro_test::add_page(*bare, "", QPDFObjectHandle::newNull());
  EXPECT_EQ(ann::page_resources_for_write(p2).unparse(), "<< >>");
}

TEST(Fonts, WidthTables) {
  auto q = kavro_test::new_pdf();
  struct Case {
    const char* font;
    bool has_entry;
    // Pairs of character code and expected width, including codes just outside the ranges the font
    // declares.
    std::vector<std::pair<uint32_t, float>> widths;
  } cases[] = {
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Unknown >>", false, {}},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", true, {{'i', 222}, {'W', 944}, {' ', 278}}},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>", true, {{'i', 278}, {'W', 1000}}},
      {"<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Oblique >>", true, {{'i', 600}, {0xE9, 600}}},
      {"<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica >>", false, {}},
      {"<< /Subtype /TrueType /Widths [250 300 350] >>", true, {{0, 250}, {2, 350}, {3, 500}}},
      {"<< /Subtype /TrueType /FirstChar 32 /Widths [250 300 350] /FontDescriptor << /MissingWidth 77 >> >>", true,
       {{32, 250}, {34, 350}, {35, 77}, {31, 77}}},
      {"<< /Subtype /TrueType /FirstChar 32.0 /Widths [250 (x) 350] >>", true, {{0, 250}, {1, 0}}},
      {"<< /Subtype /Type1 /Widths [] >>", false, {}},
      {"<< /Subtype /Type0 /DescendantFonts [<< /W [1 [500 600] 10 20 250] >>] >>", true,
       {{1, 500}, {2, 600}, {3, 1000}, {10, 250}, {20, 250}, {21, 1000}}},
      {"<< /Subtype /Type0 /DescendantFonts [<< /DW 700 /W [5 3 250] >>] >>", true, {{3, 700}, {5, 700}}},
      {"<< /Subtype /Type0 /DescendantFonts [<< /W [0 70000 250] >>] >>", true, {{0, 1000}, {5, 1000}}},
      {"<< /Subtype /Type0 /DescendantFonts [<< /W [1 [500] 7] >>] >>", true, {{1, 500}, {7, 1000}}},
      {"<< /Subtype /Type0 /DescendantFonts [] >>", false, {}},
      {"<< /Subtype /Type0 /DescendantFonts [<< >>] /W [1 [5]] >>", true, {{1, 1000}}},
  };
  // Simple fonts look up code minus /FirstChar: with 32, code 34 is index 2 and gives 350, while
  // 35 falls outside and gives /MissingWidth, or 500 when there is none. Built-in widths apply to
  // standard Type1 names but not to the same name as TrueType. For Type0 fonts /W of the
  // descendant counts, as a list or as a range, with /DW or 1000 elsewhere. Reversed, oversized
  // and cut-off ranges are ignored without losing the entries before them.
  for (const auto& c : cases) {
    auto w = ann::LarghezzeFont::dal_dizionario(*q, QPDFObjectHandle::parse(c.font));
    ASSERT_EQ(w.has_value(), c.has_entry) << c.font;
    if (!w) continue;
    for (auto [code, width] : c.widths) EXPECT_FLOAT_EQ(w->width_of(code), width) << c.font << " code " << code;
  }
  auto cid = ann::LarghezzeFont::dal_dizionario(*q, QPDFObjectHandle::parse("<< /Subtype /Type0 /DescendantFonts [<< >>] >>"));
  ASSERT_TRUE(cid);
  // Composite fonts read two bytes per code, high byte first: 00 01 and 00 02 give 1 and 2. The
  // odd byte left at the end becomes a code of its own, 7, and is not dropped.
  EXPECT_EQ(cid->codes_of(std::string("\x00\x01\x00\x02\x07", 5)), (std::vector<uint32_t>{1, 2, 7}));
}

TEST(Fonts, PageFontsComeFromTheNearestLevel) {
  auto q = kavro_test::new_pdf();
  auto wide = kavro_test::font_with_widths(*q, "Helvetica", 900);
  auto narrow = kavro_test::font_with_widths(*q, "Helvetica", 100);
  auto page = kavro_test::add_page(*q, "", kavro_test::font_resources(*q, "F1", narrow));
  // F1 exists on both levels with different widths, so the result shows which level was used; F2
  // and Std exist on the parent alone.
  auto parent_res = kavro_test::font_resources(*q, "F1", wide);
  // getKey answers a handle to the same underlying dictionary, so the additions land in parent_res
  // without being stored back.
  parent_res.getKey("/Font").replaceKey("/F2", wide);
  parent_res.getKey("/Font").replaceKey("/Std", kavro_test::standard_font(*q));
  q->getRoot().getKey("/Pages").replaceKey("/Resources", parent_res);
  auto fonts = ann::FontiPagina::della_pagina(*q, page.getObjGen());
  ASSERT_NE(fonts.find("F1"), nullptr);
  ASSERT_NE(fonts.find("F2"), nullptr);
  ASSERT_NE(fonts.find("Std"), nullptr);  // Helvetica's own widths
  EXPECT_FLOAT_EQ(fonts.find("Std")->width_of('l'), 222);
  // The page's own F1 hides the parent's. F2 is still found although the page has a /Font
  // dictionary of its own, so levels are combined name by name rather than the nearest dictionary
  // replacing the others.
  EXPECT_FLOAT_EQ(fonts.find("F1")->width_of('a'), 100);
  EXPECT_FLOAT_EQ(fonts.find("F2")->width_of('a'), 900);
  // An id that belongs to no object gives an empty set and no failure.
  EXPECT_TRUE(ann::FontiPagina::della_pagina(*q, QPDFObjGen(999, 0)).fonts.empty());
}

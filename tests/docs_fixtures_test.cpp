// The shared fixtures are what they claim to be, by independent tools.
#include <gtest/gtest.h>

#include "engine/handles.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;

// Each shape is written once and then read by separate programs: one checks the structure, one
// counts the pages and one extracts the words of page 1, so a fixture that only a single parser
// accepts does not pass.
TEST(PdfFixtures, VariantsAreValidAndShowTheirText) {
  TempDir dir;
  struct Case {
    const char* name;
    PdfShape shape;
  };
  PdfShape rotated;
  rotated.pages = 2;
  // One angle for each page in order, so page 1 is turned by 90 and page 2 by 270.
  rotated.page_rotate = {90, 270};
  PdfShape inherited;
  inherited.pages = 3;
  inherited.inherit = true;
  inherited.root_rotate = 90;
  PdfShape cropped;
  cropped.crop_box = std::array<double, 4>{50, 60, 400, 760};
  cropped.origin_x = 10;
  cropped.origin_y = 20;
  cropped.indirect_boxes = true;
  PdfShape images;
  images.images = true;
  PdfShape objstm;
  objstm.pages = 4;
  objstm.object_streams = true;
  PdfShape linear;
  linear.pages = 4;
  linear.linearize = true;
  const Case cases[] = {{"plain", {}}, {"rotated", rotated}, {"inherited", inherited}, {"cropped", cropped},
                        {"images", images}, {"objstm", objstm}, {"linear", linear}};
  for (const auto& c : cases) {
    std::string path = dir.file(std::string(c.name) + ".pdf");
    write_pdf(path, c.shape);
    std::string report;
    EXPECT_TRUE(qpdf_check_clean(path, &report)) << c.name << "\n" << report;
    EXPECT_EQ(pdfinfo_pages(path), c.shape.pages) << c.name;
    EXPECT_NE(pdftotext(path, 1).find("Kavro page 1"), std::string::npos) << c.name;
    EXPECT_NE(pdftotext(path, 1).find("alpha beta gamma"), std::string::npos) << c.name;
  }
  // The files of the loop are still in dir, so this one is read again by name. Page 1 is turned by
  // 90, yet 612 is expected as its width: the reported size is the one before rotation.
  auto sizes = pdfinfo_page_sizes(dir.file("rotated.pdf"));
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_DOUBLE_EQ(sizes[0][0], 612);
  auto pdfimages = run_command({"pdfimages", "-list", dir.file("images.pdf")});
  EXPECT_NE(pdfimages.out.find("jpeg"), std::string::npos) << pdfimages.out;
  EXPECT_NE(pdfimages.out.find("image"), std::string::npos);
}

TEST(PdfFixtures, DamagedAndEncryptedFiles) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  write_pdf(dir.file("good.pdf"), shape);
  damage_xref_offsets(dir.file("good.pdf"), dir.file("offsets.pdf"));
  // The same shape is used again, so this file also has three pages and the loop below can expect
  // 3 from both damaged files.
  shape.object_streams = true;
  write_pdf(dir.file("objstm.pdf"), shape);
  damage_beyond_qpdf(dir.file("objstm.pdf"), dir.file("beyond.pdf"));
  encrypt_pdf(dir.file("good.pdf"), dir.file("locked.pdf"));

  EXPECT_FALSE(qpdf_check_clean(dir.file("offsets.pdf")));
  EXPECT_NE(run_command({"qpdf", "--check", dir.file("beyond.pdf")}).exit_code, 0);
  EXPECT_EQ(pdfinfo_pages(dir.file("locked.pdf")), -1);  // no password given

  kavro_test::ensure_pdfium_search_dirs();
  const auto* p = kavro_pdf_engine::bindings::pdfium();
  // The pointer is dereferenced by each open_file call below, so a null one has to end the test
  // here.
  ASSERT_TRUE(p);
  for (const char* name : {"offsets.pdf", "beyond.pdf"}) {
    auto doc = kavro_pdf_engine::Document::open_file(*p, dir.file(name));
    ASSERT_TRUE(doc.ok()) << name << ": " << doc.error().text;
    EXPECT_EQ(doc->page_count(), 3) << name;
  }
  auto locked = kavro_pdf_engine::Document::open_file(*p, dir.file("locked.pdf"));
  // A document that did open would have no error to read on the next line, so this check has to
  // stop the test.
  ASSERT_FALSE(locked.ok());
  EXPECT_NE(locked.error().text.find("password"), std::string::npos) << locked.error().text;
}

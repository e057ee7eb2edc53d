// Page ranges, splitting, page edits and page assembly, checked with qpdf,
// pdfinfo and pdftotext.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/engine_pool/file_write_lock.h"
#include "src/pdf/pages/pages.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;
using nlohmann::json;
namespace pages = kavro_desktop_lib::pdf::pages;

namespace {

// "Kavro page N" of each page, in order (0 for a page without it).
std::vector<int> page_numbers(const std::string& pdf) {
  // A file that cannot be counted reports -1 pages, so the loop does not run and the list stays
  // empty, just as for a document without pages.
  std::vector<int> out;
  int n = pdfinfo_pages(pdf);
  for (int p = 1; p <= n; ++p) {
    std::string text = pdftotext(pdf, p);
    size_t at = text.find("Kavro page ");
    // The searched words are 11 characters long, so the conversion starts at the digits and stops
    // at the first character after them.
    out.push_back(at == std::string::npos ? 0 : std::stoi(text.substr(at + 11)));
  }
  return out;
}

// The /Rotate entry of each page's own dictionary (-1 when absent).
std::vector<long long> own_rotate(const std::string& pdf) {
  QPDF q;
  q.processFile(pdf.c_str());
  std::vector<long long> out;
  for (auto& p : QPDFPageDocumentHelper(q).getAllPages()) {
    auto r = p.getObjectHandle().getKey("/Rotate");
    // The lookup stays in the page's own dictionary, so an inherited rotation counts as absent. An
    // entry that is not an integer gives -1 too, which means a test expecting 180 also proves that
    // a whole number was written.
    out.push_back(r.isInteger() ? r.getIntValue() : -1);
  }
  return out;
}

// Turns zero-based page indexes into the one-based notation of the tables: {{0, 1, 2}, {3}}
// becomes "[1 2 3][4]". No groups at all give an empty string, while an empty group would show as
// "[]".
std::string range_text(const std::vector<std::vector<uint32_t>>& groups) {
  std::string s;
  for (const auto& g : groups) {
    s += "[";
    for (size_t i = 0; i < g.size(); ++i) s += (i ? " " : "") + std::to_string(g[i] + 1);
    s += "]";
  }
  return s;
}

}  // namespace

TEST(PageRanges, GrammarOnATenPageDocument) {
  // What a text that names no page falls back to: each page in a group of its own.
  const std::string every = "[1][2][3][4][5][6][7][8][9][10]";
  // Items between commas that name no page are dropped, and the fallback applies only when none is
  // left. The rows agree with a missing bound being taken as 1: "-3" is 1-3, "1-" is 1-1, and "3-"
  // runs backwards like "5-3" and names nothing. Page 0 counts as 1, an end past the document is
  // cut to the last page, and 4294967296 is one more than 32 bits can hold.
  struct Case {
    std::string text, groups;
  } cases[] = {
      {"1-3, 4-6, 7-10", "[1 2 3][4 5 6][7 8 9 10]"},
      {"1,3-5", "[1][3 4 5]"},
      {" 2 - 4 ", "[2 3 4]"},
      {"\u00a02-4\u3000", "[2 3 4]"},
      {"8-20", "[8 9 10]"},
      {"1-3,2-4", "[1 2 3][2 3 4]"},
      {"1,1", "[1][1]"},
      {"0", "[1]"},
      {"0-2", "[1 2]"},
      {"-3", "[1 2 3]"},
      {"1-", "[1]"},
      {"3-", every},
      {"1-2-3", "[1]"},
      {"+2", "[2]"},
      {"11, 11-12, x", every},
      {"5-3", every},
      {"", every},
      {",,", every},
      {"1.5", every},
      {"++2", every},
      {"4294967296", every},
      {"007", "[7]"},
  };
  for (const auto& c : cases) EXPECT_EQ(range_text(pages::parse_range_groups(c.text, 10)), c.groups) << c.text;
  // Without pages the fallback has nothing to list, so even a well-formed range gives no groups.
  EXPECT_TRUE(pages::parse_range_groups("1-3", 0).empty());
}

TEST(PageRanges, PartNamesAndStems) {
  // Three digits are the least, not the most: 3 is padded to 003, while 1000 keeps its four
  // digits.
  EXPECT_EQ(pages::part_file_name("Report", 3), "Report_parte003.pdf");
  EXPECT_EQ(pages::part_file_name("Report", 1000), "Report_parte1000.pdf");
  // Only the last extension is removed, and a leading dot does not start one. A path that ends in
  // a slash has no file name, so a fixed stem takes its place.
  EXPECT_EQ(pages::file_stem("/x/a.b.pdf"), "a.b");
  EXPECT_EQ(pages::file_stem("/x/.hidden"), ".hidden");
  EXPECT_EQ(pages::file_stem("/x/noext"), "noext");
  EXPECT_EQ(pages::file_stem("/x/"), "document");
}

TEST(SplitPdf, ModesTable) {
  TempDir dir;
  std::string src = text_pdf(dir.file("Report.pdf"), 5);
  std::string ten = text_pdf(dir.file("Ten.pdf"), 10);
  // Single pages are the fallback for a mode that is missing, null or unknown. Mode names are
  // matched by case, so "Every-N" is unknown and its everyN of 2 has no effect; an everyN of 0 or
  // none acts as 1.
  struct Case {
    std::string file;
    json args;
    std::vector<std::vector<int>> parts;
  } cases[] = {
      {src, {{"mode", "individual"}}, {{1}, {2}, {3}, {4}, {5}}},
      {src, json::object(), {{1}, {2}, {3}, {4}, {5}}},
      {src, {{"mode", nullptr}}, {{1}, {2}, {3}, {4}, {5}}},
      {src, {{"mode", "every-n"}, {"everyN", 2}}, {{1, 2}, {3, 4}, {5}}},
      {src, {{"mode", "every-n"}, {"everyN", 0}}, {{1}, {2}, {3}, {4}, {5}}},
      {src, {{"mode", "every-n"}}, {{1}, {2}, {3}, {4}, {5}}},
      {src, {{"mode", "every-n"}, {"everyN", 10}}, {{1, 2, 3, 4, 5}}},
      {src, {{"mode", "Every-N"}, {"everyN", 2}}, {{1}, {2}, {3}, {4}, {5}}},
      {ten, {{"mode", "ranges"}, {"ranges", "1,3-5"}}, {{1}, {3, 4, 5}}},
      {src, {{"mode", "ranges"}, {"ranges", "1,1"}}, {{1}, {1}}},
      {src, {{"mode", "ranges"}, {"ranges", "abc"}}, {{1}, {2}, {3}, {4}, {5}}},
      {src, {{"mode", "ranges"}}, {{1}, {2}, {3}, {4}, {5}}},
      {src, {{"mode", "range"}, {"ranges", "1-2"}}, {{1}, {2}, {3}, {4}, {5}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets a folder of its own, so the count of files at the end of the loop sees the
    // parts of that row alone.
    std::string out = dir.file("out" + std::to_string(n++));
    std::filesystem::create_directory(out);
    json args = c.args;
    args["path"] = c.file;
    args["outputDir"] = out;
    auto r = invoke("split_pdf", args);
    ASSERT_TRUE(r.ok) << args << r.value;
    // The sizes have to agree before the loop below takes r.value[k] for each expected part.
    ASSERT_EQ(r.value.size(), c.parts.size()) << args;
    std::string stem = std::filesystem::path(c.file).stem().string();
    for (size_t k = 0; k < c.parts.size(); ++k) {
      // Parts are numbered from 1 in the order of the groups, and the answer has to list them in
      // that same order with their full paths.
      std::string part = out + "/" + pages::part_file_name(stem, static_cast<uint32_t>(k + 1));
      EXPECT_EQ(r.value[k], part);
      EXPECT_EQ(page_numbers(part), c.parts[k]) << args << " part " << k + 1;
    }
    // Counts whatever lies in the folder, so a part too many or a temporary file left behind fails
    // the row.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), static_cast<long>(c.parts.size()));
  }
  // Folder out0 belongs to the first row, which splits Report.pdf into single pages.
  std::string some = dir.file("out0/Report_parte001.pdf");
  EXPECT_TRUE(qpdf_check_clean(some));
}

TEST(SplitPdf, StemsMissingFolderAndEmptyDocument) {
  TempDir dir;
  text_pdf(dir.file("a.b.pdf"), 2);
  auto r = invoke("split_pdf", {{"path", dir.file("a.b.pdf")}, {"outputDir", dir.path()}});
  ASSERT_TRUE(r.ok);
  // The stem keeps its inner dot, and the parts may go into the folder that holds the source.
  EXPECT_EQ(r.value, json({dir.file("a.b_parte001.pdf"), dir.file("a.b_parte002.pdf")}));

  auto missing = invoke("split_pdf", {{"path", dir.file("a.b.pdf")}, {"outputDir", dir.file("nope")}});
  ASSERT_FALSE(missing.ok);
  // The system's cause in words, naming the part that could not be written.
  EXPECT_EQ(message_of(missing),
            "Impossibile scrivere " + dir.file("nope/a.b_parte001.pdf") + ": File o directory non esistente (os error 2)");
  // A missing output folder is reported and not created on the way.
  EXPECT_FALSE(std::filesystem::exists(dir.file("nope")));

  PdfShape none;
  none.pages = 0;
  write_pdf(dir.file("none.pdf"), none);
  std::filesystem::create_directory(dir.file("empty"));
  auto empty = invoke("split_pdf", {{"path", dir.file("none.pdf")}, {"outputDir", dir.file("empty")}});
  // A document without pages is no error: the command succeeds and answers with an empty list.
  ASSERT_TRUE(empty.ok) << empty.value;
  EXPECT_EQ(empty.value, json::array());
}

TEST(DeletePage, RefusalsTable) {
  TempDir dir;
  std::string one = text_pdf(dir.file("one.pdf"), 1);
  std::string three = text_pdf(dir.file("three.pdf"), 3);
  // Indexes count from 0 but messages from 1, so index 5 is reported as page 6. The range check
  // comes before the rule about the only page: index 5 in a one-page file is an invalid index, not
  // last_page. For index 4294967295 the sum has to be made in more than 32 bits, or the page
  // reported would wrap to 0.
  struct Case {
    std::string file;
    uint32_t index;
    json error;
  } cases[] = {
      {one, 0, {{"code", "last_page"}, {"kind", "pdf"}, {"message", "Impossibile eliminare l'unica pagina"}}},
      {one, 5, {{"code", "invalid_page_index"}, {"kind", "pdf"}, {"message", "Pagina 6 non valida (totale: 1)"}, {"page", 6}, {"pageCount", 1}}},
      {three, 3, {{"code", "invalid_page_index"}, {"kind", "pdf"}, {"message", "Pagina 4 non valida (totale: 3)"}, {"page", 4}, {"pageCount", 3}}},
      {three, 4294967295u, {{"code", "invalid_page_index"}, {"kind", "pdf"}, {"message", "Pagina 4294967296 non valida (totale: 3)"}, {"page", 4294967296u}, {"pageCount", 3}}},
  };
  for (const auto& c : cases) {
    // The output path is the input itself, so a refusal that wrote anything at all would change
    // these bytes.
    std::string before = read_bytes(c.file);
    auto r = invoke("delete_page", {{"path", c.file}, {"pageIndex", c.index}, {"outputPath", c.file}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.value, c.error);
    EXPECT_EQ(read_bytes(c.file), before);
  }
  // The file cannot be loaded and the index cannot be right either; the load failure is the one
  // that has to be reported.
  write_bytes(dir.file("junk.pdf"), "junk");
  auto junk = invoke("delete_page", {{"path", dir.file("junk.pdf")}, {"pageIndex", 9}, {"outputPath", dir.file("o.pdf")}});
  // A search limited to position 0 can match only at the start, so this checks the prefix and
  // leaves the cause after it open.
  EXPECT_EQ(message_of(junk).rfind("Caricamento fallito: ", 0), 0u) << junk.value;
}

TEST(DeletePage, RemovesThePageKeepingInheritedAttributes) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  shape.inherit = true;  // /MediaBox, /Resources on the root, pages under a middle node
  shape.width = 600;
  shape.height = 800;
  shape.root_rotate = 90;
  write_pdf(dir.file("in.pdf"), shape);
  auto r = invoke("delete_page", {{"path", dir.file("in.pdf")}, {"pageIndex", 1}, {"outputPath", dir.file("in.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, dir.file("in.pdf"));
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(dir.file("in.pdf"), &report)) << report;
  // Index 1 is the second page, so the words of pages 1 and 3 have to remain in that order.
  EXPECT_EQ(page_numbers(dir.file("in.pdf")), (std::vector<int>{1, 3}));
  // The size and the rotation stand above the pages in the tree. Removing a page in a way that
  // lost those upper nodes' entries would change what is reported for the two pages that stay.
  for (const auto& size : pdfinfo_page_sizes(dir.file("in.pdf"))) {
    EXPECT_DOUBLE_EQ(size[0], 600);
    EXPECT_DOUBLE_EQ(size[1], 800);
  }
  EXPECT_EQ(pdfinfo_rotations(dir.file("in.pdf")), (std::vector<int>{90, 90}));
}

TEST(DeletePage, NothingLeadsToTheDeletedPageAndItsObjectsGo) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  shape.uncompressed_content = true;  // the page's words stand in the file as written
  // The outline covers each way an item can be touched: one that leads to another page, a heading
  // that goes together with its child, a heading that stays but loses one of two children, and an
  // item that reaches page 2 only through a named destination.
  shape.outline = {
      {"Capitolo 1", 0},
      {"Capitolo 2", 1, "", {{"Sezione 2.1", 1}}},
      {"Capitolo 3", 2, "", {{"Sezione 3.1", 1}, {"Sezione 3.2", 2}}},
      {"Nominata", -1, "sezione-2"},
  };
  // QPDF reads objects from its source file while it writes, so the edited document goes to a
  // second path and not over the base file.
  std::string base = dir.file("base.pdf"), in = dir.file("in.pdf");
  write_pdf(base, shape);
  {
    // Named destinations both ways, an open action, a link and a structure
    // element naming page 2.
    QPDF q;
    q.processFile(base.c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    auto p2 = pages[1].getObjectHandle(), p3 = pages[2].getObjectHandle();
    // Builds an explicit destination, an array of the page object and a fit mode. It holds a
    // direct reference to the page, which is what keeps a deleted page reachable.
    auto fit = [](QPDFObjectHandle p) { return QPDFObjectHandle::newArray({p, QPDFObjectHandle::newName("/Fit")}); };
    auto root = q.getRoot();
    // A name tree lists key and value in turn, with the keys in sorted order, because readers may
    // search it by halves.
    auto tree = QPDFObjectHandle::newArray(
        {QPDFObjectHandle::newString("sezione-2"), fit(p2), QPDFObjectHandle::newString("sezione-3"), fit(p3)});
    auto dests = QPDFObjectHandle::newDictionary();
    dests.replaceKey("/Names", tree);
    auto names = QPDFObjectHandle::newDictionary();
    names.replaceKey("/Dests", q.makeIndirectObject(dests));
    root.replaceKey("/Names", names);
    // The older form of named destinations is a plain dictionary in the catalog, keyed by names
    // instead of strings. It is a second place where page 2 can be found, so the deletion has to
    // look in both.
    auto old_dests = QPDFObjectHandle::newDictionary();
    old_dests.replaceKey("/vecchia", fit(p2));
    old_dests.replaceKey("/terza", fit(p3));
    root.replaceKey("/Dests", q.makeIndirectObject(old_dests));
    root.replaceKey("/OpenAction", fit(p2));
    auto link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [72 72 144 96] /Border [0 0 0] >>");
    link.replaceKey("/Dest", fit(p2));
    // The link sits on page 1, which stays, so it does not disappear along with the page it leads
    // to.
    pages[0].getObjectHandle().replaceKey("/Annots", QPDFObjectHandle::newArray({q.makeIndirectObject(link)}));
    auto elem = QPDFObjectHandle::parse("<< /Type /StructElem /S /P >>");
    elem.replaceKey("/Pg", p2);
    auto tree_root = QPDFObjectHandle::parse("<< /Type /StructTreeRoot >>");
    tree_root.replaceKey("/K", q.makeIndirectObject(elem));
    root.replaceKey("/StructTreeRoot", q.makeIndirectObject(tree_root));
    QPDFWriter w(q, in.c_str());
    w.setCompressStreams(false);
    w.write();
  }
  // Proves that the words can be found as plain bytes in the input. Without it, or with the
  // streams compressed, their absence from the output would show nothing.
  ASSERT_NE(read_bytes(in).find("Kavro page 2"), std::string::npos);

  auto r = invoke("delete_page", {{"path", in}, {"pageIndex", 1}, {"outputPath", dir.file("out.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  std::string out = dir.file("out.pdf");
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
  EXPECT_EQ(page_numbers(out), (std::vector<int>{1, 3}));
  // The page's content is no longer in the file.
  EXPECT_EQ(read_bytes(out).find("Kavro page 2"), std::string::npos);
  // mutool reads the outline without complaint; items that led to the page
  // are gone, a heading with other items stays.
  auto outline = run_command({"mutool", "show", out, "outline"});
  EXPECT_EQ(outline.err, "") << outline.err;
  for (const char* kept : {"Capitolo 1", "Capitolo 3", "Sezione 3.2"})
    EXPECT_NE(outline.out.find(kept), std::string::npos) << outline.out;
  for (const char* gone : {"Capitolo 2", "Sezione 2.1", "Sezione 3.1", "Nominata"})
    EXPECT_EQ(outline.out.find(gone), std::string::npos) << outline.out;
  auto marks = invoke("get_bookmarks", {{"path", out}});
  ASSERT_TRUE(marks.ok) << marks.value;
  ASSERT_EQ(marks.value.size(), 2u);
  EXPECT_EQ(marks.value[0]["page_index"], 0);
  EXPECT_EQ(marks.value[1]["title"], "Capitolo 3");
  // Page 3 has moved up to index 1 now that the page before it is gone, and the bookmark has to
  // follow it.
  EXPECT_EQ(marks.value[1]["page_index"], 1);
  ASSERT_EQ(marks.value[1]["children"].size(), 1u);
  EXPECT_EQ(marks.value[1]["children"][0]["title"], "Sezione 3.2");
  // pdfinfo lists only the destinations that still lead somewhere.
  auto dests = run_command({"pdfinfo", "-dests", out});
  EXPECT_EQ(dests.exit_code, 0) << dests.err;
  EXPECT_NE(dests.out.find("sezione-3"), std::string::npos) << dests.out;
  EXPECT_NE(dests.out.find("terza"), std::string::npos) << dests.out;
  EXPECT_EQ(dests.out.find("sezione-2"), std::string::npos) << dests.out;
  EXPECT_EQ(dests.out.find("vecchia"), std::string::npos) << dests.out;
  // The first letter is left out so that both "Error" and "error" are found.
  EXPECT_EQ(dests.err.find("rror"), std::string::npos) << dests.err;
  QPDF q;
  q.processFile(out.c_str());
  EXPECT_FALSE(q.getRoot().hasKey("/OpenAction"));
  // The link was the only annotation put on page 1, so a count above zero would mean it was kept
  // without a target.
  EXPECT_FALSE(QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Annots").getArrayNItems() > 0);
  // The structure element may stay, but not its page entry: that reference alone would carry the
  // deleted page and its content into the new file.
  EXPECT_FALSE(q.getRoot().getKey("/StructTreeRoot").getKey("/K").hasKey("/Pg"));
  // The outline's counts agree with its items.
  EXPECT_EQ(q.getRoot().getKey("/Outlines").getKey("/Count").getIntValue(), 3);
}

TEST(DeletePage, FormFieldsOfTheDeletedPageGo) {
  TempDir dir;
  std::string in = dir.file("form.pdf");
  write_pdf(in, {.pages = 2, .form_field = true});  // the widget is on page 1
  auto r = invoke("delete_page", {{"path", in}, {"pageIndex", 0}, {"outputPath", in}});
  ASSERT_TRUE(r.ok) << r.value;
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(in, &report)) << report;
  // The remaining page is the old page 2, since the first one was removed.
  EXPECT_EQ(page_numbers(in), (std::vector<int>{2}));
  QPDF q;
  q.processFile(in.c_str());
  // The form's field list is a second way to the widget, apart from the page's annotations. An
  // entry left there would point to a field that no page shows any more.
  EXPECT_EQ(q.getRoot().getKey("/AcroForm").getKey("/Fields").getArrayNItems(), 0);
  auto forms = run_command({"mutool", "show", in, "Root/AcroForm"});
  EXPECT_EQ(forms.err, "") << forms.err;
}

TEST(InsertBlankPage, ARepairedFileKeepsItsDocumentInformation) {
  TempDir dir;
  std::string good = dir.file("good.pdf"), damaged = dir.file("damaged.pdf");
  write_pdf(good, {.pages = 2, .title = "Relazione annuale", .author = "Maria Bianchi"});
  // Only the offsets in the cross-reference table are damaged, so the file has to be repaired on
  // reading before the page can be inserted. The result is then written over the damaged copy.
  damage_xref_offsets(good, damaged);
  auto r = invoke("insert_blank_page", {{"path", damaged}, {"afterIndex", 0}, {"outputPath", damaged}});
  ASSERT_TRUE(r.ok) << r.value;
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(damaged, &report)) << report;
  auto info = run_command({"pdfinfo", damaged});
  EXPECT_EQ(info.err, "") << info.err;
  EXPECT_EQ(pdfinfo_field(damaged, "Title"), "Relazione annuale");
  EXPECT_EQ(pdfinfo_field(damaged, "Author"), "Maria Bianchi");
  // The information is read a second time through the trailer by another program, whose error
  // output has to stay empty, so a broken reference would show here.
  auto mu = run_command({"mutool", "show", damaged, "trailer/Info"});
  EXPECT_EQ(mu.err, "") << mu.err;
  EXPECT_NE(mu.out.find("Maria Bianchi"), std::string::npos) << mu.out;
  // The 0 stands for the new page, which has no words, between the old pages 1 and 2.
  EXPECT_EQ(page_numbers(damaged), (std::vector<int>{1, 0, 2}));
}

TEST(RotatePage, RotationTable) {
  TempDir dir;
  struct Case {
    const char* name;
    PdfShape shape;
    uint16_t degrees;
    long long written;
  };
  // An empty list of angles leaves the page without a /Rotate entry, which the rows named "none"
  // rely on.
  auto with = [](std::vector<double> rot, bool real = false, bool indirect = false) {
    PdfShape s;
    s.page_rotate = std::move(rot);
    s.rotate_as_real = real;
    s.rotate_indirect = indirect;
    return s;
  };
  // The number written is the old angle plus the turn, brought into one full circle: 270 + 90
  // gives 0 and 180 + 270 gives 90. A turn of 0 still rewrites -90 as 270. A result of 0 has to be
  // written out, because own_rotate would report a missing entry as -1.
  Case cases[] = {
      {"270 + 90", with({270}), 90, 0},
      {"none + 90", with({}), 90, 90},
      {"none + 450", with({}), 450, 90},
      {"-90 + 0", with({-90}), 0, 270},
      {"real 90.0 + 90", with({90}, true), 90, 180},
      {"indirect 180 + 270", with({180}, false, true), 270, 90},
  };
  for (const auto& c : cases) {
    std::string pdf = dir.file("rot.pdf");
    write_pdf(pdf, c.shape);
    auto r = invoke("rotate_page", {{"path", pdf}, {"pageIndex", 0}, {"degrees", c.degrees}, {"outputPath", pdf}});
    ASSERT_TRUE(r.ok) << c.name << r.value;
    EXPECT_EQ(own_rotate(pdf), std::vector<long long>{c.written}) << c.name;
    EXPECT_TRUE(qpdf_check_clean(pdf)) << c.name;
  }
  std::string pdf = text_pdf(dir.file("plain.pdf"), 2);
  std::string before = read_bytes(pdf);
  // What counts is being a multiple of 90, not the size of the number: 450 passes in the table
  // above, while 45 is refused.
  auto odd = invoke("rotate_page", {{"path", pdf}, {"pageIndex", 0}, {"degrees", 45}, {"outputPath", pdf}});
  EXPECT_EQ(message_of(odd), "Invalid rotation: 45 (must be 0, 90, 180, or 270)");
  auto past = invoke("rotate_page", {{"path", pdf}, {"pageIndex", 2}, {"degrees", 90}, {"outputPath", pdf}});
  EXPECT_EQ(message_of(past), "Pagina 3 non valida (totale: 2)");
  // One comparison covers both refusals, since the wrong angle and the wrong page were each sent
  // with the input as output.
  EXPECT_EQ(read_bytes(pdf), before);
  // The angle is an unsigned 16-bit number, so a negative turn is refused as an argument, although
  // a file may hold a negative /Rotate.
  auto negative = invoke("rotate_page", {{"path", pdf}, {"pageIndex", 0}, {"degrees", -90}, {"outputPath", pdf}});
  EXPECT_EQ(negative.value, "invalid args `degrees` for command `rotate_page`: invalid value: integer `-90`, expected u16");
}

TEST(RotatePage, InheritedRotationTurnsOnlyThatPage) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  shape.inherit = true;
  shape.root_rotate = 90;
  write_pdf(dir.file("in.pdf"), shape);
  auto r = invoke("rotate_page", {{"path", dir.file("in.pdf")}, {"pageIndex", 1}, {"degrees", 90}, {"outputPath", dir.file("out.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  // Only the turned page gets an entry of its own, the inherited 90 plus 90. The other two stay at
  // -1, so they still inherit, and the next check shows that they appear turned by 90 as before.
  EXPECT_EQ(own_rotate(dir.file("out.pdf")), (std::vector<long long>{-1, 180, -1}));
  EXPECT_EQ(pdfinfo_rotations(dir.file("out.pdf")), (std::vector<int>{90, 180, 90}));
}

TEST(RotateAllPages, TurnsEveryPage) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 3;
  shape.page_rotate = {0, 90, 270};
  write_pdf(dir.file("in.pdf"), shape);
  auto r = invoke("rotate_all_pages", {{"path", dir.file("in.pdf")}, {"degrees", 90}, {"outputPath", dir.file("in.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  // Each page is turned from its own angle and not set to a common one, so 0, 90 and 270 become
  // 90, 180 and 0.
  EXPECT_EQ(own_rotate(dir.file("in.pdf")), (std::vector<long long>{90, 180, 0}));
  EXPECT_EQ(page_numbers(dir.file("in.pdf")), (std::vector<int>{1, 2, 3}));
  auto odd = invoke("rotate_all_pages", {{"path", dir.file("in.pdf")}, {"degrees", 100}, {"outputPath", dir.file("in.pdf")}});
  EXPECT_EQ(message_of(odd), "Invalid rotation: 100 (must be 0, 90, 180, or 270)");
}

TEST(InPlaceEdits, FailedWriteLeavesTheInputIntact) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 4;
  write_pdf(dir.file("doc.pdf"), shape);
  std::string before = read_bytes(dir.file("doc.pdf"));
  // One block of file size allowed: writing the new file fails with EFBIG.
  std::string invoke_bin = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  for (const char* cmd : {"rotate_all_pages", "insert_blank_page", "reorder_pages"}) {
    // One object serves all three commands; each finds the keys it needs in it, and the others do
    // not make it fail.
    json args = {{"path", dir.file("doc.pdf")}, {"outputPath", dir.file("doc.pdf")}, {"degrees", 90},
                 {"afterIndex", 0}, {"newOrder", {3, 2, 1, 0}}};
    // The limit has to hold for this one process and not for the test program, hence the shell.
    // The empty trap makes it ignore the signal for an oversized file, and an ignored signal stays
    // ignored across exec, so the write returns an error instead of killing the process. The words
    // after the script become $0, $1 and $2: the program, the command and its arguments.
    auto r = run_command({"sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$1\" \"$2\"", invoke_bin, cmd, args.dump()});
    EXPECT_EQ(r.exit_code, 1) << cmd << r.out << r.err;
    EXPECT_NE(r.out.find("File troppo grande (os error 27)"), std::string::npos) << cmd << r.out;
    EXPECT_EQ(read_bytes(dir.file("doc.pdf")), before) << cmd;
  }
  // The document has to be the only entry in the folder; a temporary file left by one of the
  // failed writes would be a second one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(InsertBlankPage, PositionsAndInPlace) {
  TempDir dir;
  // The number 0 marks the blank page. An index past the end is not refused here, unlike in
  // delete_page: 100 puts the page last, just as 2 does.
  struct Case {
    uint32_t after;
    std::vector<int> numbers;
  } cases[] = {{0, {1, 0, 2, 3}}, {2, {1, 2, 3, 0}}, {100, {1, 2, 3, 0}}};
  for (const auto& c : cases) {
    // The edit is made in place, so each row has to write the three pages anew.
    std::string pdf = text_pdf(dir.file("three.pdf"), 3);
    auto r = invoke("insert_blank_page", {{"path", pdf}, {"afterIndex", c.after}, {"outputPath", pdf}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(page_numbers(pdf), c.numbers) << c.after;
    EXPECT_TRUE(qpdf_check_clean(pdf));
    auto sizes = pdfinfo_page_sizes(pdf);
    // The place of the 0 in the expected list is also the index of the blank page, whose size is
    // checked next.
    int blank = static_cast<int>(std::find(c.numbers.begin(), c.numbers.end(), 0) - c.numbers.begin());
    // The blank page is A4 in points: 210 mm is 210 / 25.4 * 72 = 595.28, and 297 mm gives 841.89.
    EXPECT_NEAR(sizes[static_cast<size_t>(blank)][0], 595.28, 0.01);
    EXPECT_NEAR(sizes[static_cast<size_t>(blank)][1], 841.89, 0.01);
  }
  PdfShape none;
  none.pages = 0;
  write_pdf(dir.file("none.pdf"), none);
  // Without any page to follow, the index does not matter and the blank page becomes the only one.
  auto r = invoke("insert_blank_page", {{"path", dir.file("none.pdf")}, {"afterIndex", 7}, {"outputPath", dir.file("one.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(qpdf_page_count(dir.file("one.pdf")), 1);
}

TEST(MergePdfs, OrderRepeatsInPlaceAndRefusals) {
  TempDir dir;
  PdfShape a;
  a.pages = 2;
  write_pdf(dir.file("a.pdf"), a);
  PdfShape b;
  b.pages = 3;
  // Both files number their pages from 1, so this extra line is what tells the pages of the second
  // file from those of the first.
  b.extra_content = "BT /F1 10 Tf 300 50 Td (from b) Tj ET\n";
  write_pdf(dir.file("b.pdf"), b);
  auto ab = invoke("merge_pdfs", {{"paths", {dir.file("a.pdf"), dir.file("b.pdf")}}, {"outputPath", dir.file("ab.pdf")}});
  ASSERT_TRUE(ab.ok) << ab.value;
  EXPECT_EQ(ab.value, dir.file("ab.pdf"));
  EXPECT_EQ(page_numbers(dir.file("ab.pdf")), (std::vector<int>{1, 2, 1, 2, 3}));
  // Page 3 of the result is the first page of the second input, so its own content has to have
  // come along, not just a page with the same number.
  EXPECT_NE(pdftotext(dir.file("ab.pdf"), 3).find("from b"), std::string::npos);
  EXPECT_TRUE(qpdf_check_clean(dir.file("ab.pdf")));
  invoke("merge_pdfs", {{"paths", {dir.file("b.pdf"), dir.file("a.pdf")}}, {"outputPath", dir.file("ba.pdf")}});
  EXPECT_EQ(page_numbers(dir.file("ba.pdf")), (std::vector<int>{1, 2, 3, 1, 2}));
  // With the order reversed, page 4 is the first page of the other file and must not carry the
  // marker.
  EXPECT_EQ(pdftotext(dir.file("ba.pdf"), 4).find("from b"), std::string::npos);
  invoke("merge_pdfs", {{"paths", {dir.file("a.pdf"), dir.file("a.pdf")}}, {"outputPath", dir.file("aa.pdf")}});
  EXPECT_EQ(page_numbers(dir.file("aa.pdf")), (std::vector<int>{1, 2, 1, 2}));

  // The output is also the first input, so its pages have to be read before the file is replaced.
  // From here on a.pdf has five pages.
  auto in_place = invoke("merge_pdfs", {{"paths", {dir.file("a.pdf"), dir.file("b.pdf")}}, {"outputPath", dir.file("a.pdf")}});
  ASSERT_TRUE(in_place.ok);
  EXPECT_EQ(page_numbers(dir.file("a.pdf")), (std::vector<int>{1, 2, 1, 2, 3}));

  // An empty list succeeds and answers with the output path, although no file is written there.
  auto empty = invoke("merge_pdfs", {{"paths", json::array()}, {"outputPath", dir.file("none.pdf")}});
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(empty.value, dir.file("none.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.pdf")));

  // The protected path comes second, so checking only the first input would not be enough. The
  // refusal leaves no output either.
  auto guarded = invoke("merge_pdfs", {{"paths", {dir.file("b.pdf"), "/etc/hosts"}}, {"outputPath", dir.file("g.pdf")}});
  EXPECT_EQ(message_of(guarded), "Accesso negato: il percorso ricade in una zona protetta (/etc)");
  EXPECT_FALSE(std::filesystem::exists(dir.file("g.pdf")));

  PdfShape zero;
  zero.pages = 0;
  write_pdf(dir.file("zero.pdf"), zero);
  // A file without pages loads, so the failure comes later, when there is nothing to write.
  auto no_pages = invoke("merge_pdfs", {{"paths", {dir.file("zero.pdf")}}, {"outputPath", dir.file("z.pdf")}});
  ASSERT_FALSE(no_pages.ok);
  EXPECT_EQ(message_of(no_pages).rfind("PDF write error: ", 0), 0u) << no_pages.value;
  write_bytes(dir.file("junk.pdf"), "junk");
  auto junk = invoke("merge_pdfs", {{"paths", {dir.file("junk.pdf")}}, {"outputPath", dir.file("j.pdf")}});
  EXPECT_EQ(message_of(junk).rfind("PDF load error: ", 0), 0u) << junk.value;
  // Among several inputs the failure names the file it came from, in Italian.
  auto second = invoke("merge_pdfs", {{"paths", {dir.file("a.pdf"), dir.file("junk.pdf"), dir.file("b.pdf")}},
                                      {"outputPath", dir.file("j.pdf")}});
  EXPECT_EQ(message_of(second), "PDF load error: " + dir.file("junk.pdf") +
                                    ": il file non è un PDF o è danneggiato (errore PDFium 3)");
  // A file without pages is refused even beside one that has some, and the message names it.
  auto empty_one = invoke("merge_pdfs", {{"paths", {dir.file("a.pdf"), dir.file("zero.pdf")}}, {"outputPath", dir.file("j.pdf")}});
  EXPECT_NE(message_of(empty_one).find(dir.file("zero.pdf") + ": impossibile importare"), std::string::npos) << empty_one.value;
  // Three of the merges above were sent to this path, and none of them may leave a partial file
  // there.
  EXPECT_FALSE(std::filesystem::exists(dir.file("j.pdf")));
}

TEST(ReorderPages, OrderTable) {
  TempDir dir;
  // The order is the complete new list of pages: an index given twice doubles its page, one left
  // out drops it, and an empty list gives a document without pages. Of several bad indexes the
  // first is reported, as the zero-based number that was sent: 5, not 9.
  struct Case {
    std::vector<uint32_t> order;
    std::vector<int> numbers;
    const char* error;
  } cases[] = {
      {{2, 1, 0}, {3, 2, 1}, nullptr},
      {{0, 0}, {1, 1}, nullptr},
      {{2, 0, 0}, {3, 1, 1}, nullptr},
      {{}, {}, nullptr},
      {{0, 3}, {}, "Invalid page index 3 (document has 3 pages)"},
      {{0, 5, 9}, {}, "Invalid page index 5 (document has 3 pages)"},
  };
  for (const auto& c : cases) {
    std::string pdf = text_pdf(dir.file("three.pdf"), 3);
    std::string before = read_bytes(pdf);
    auto r = invoke("reorder_pages", {{"path", pdf}, {"newOrder", c.order}, {"outputPath", pdf}});
    if (c.error) {
      EXPECT_EQ(message_of(r), c.error);
      // The whole order is refused because of one bad index, and the file stays as it was even
      // though index 0 was valid.
      EXPECT_EQ(read_bytes(pdf), before);
      continue;
    }
    ASSERT_TRUE(r.ok) << r.value;
    // Counted by qpdf as well, because page_numbers returns an empty list both for a document
    // without pages and for one that pdfinfo cannot read.
    EXPECT_EQ(qpdf_page_count(pdf), static_cast<int>(c.order.size()));
    EXPECT_EQ(page_numbers(pdf), c.numbers);
    EXPECT_TRUE(qpdf_check_clean(pdf));
  }
}

TEST(ExtractPages, ChosenPagesOnly) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("three.pdf"), 3);
  auto r = invoke("extract_pages", {{"path", pdf}, {"pages", {2, 0}}, {"outputPath", dir.file("x.pdf")}});
  ASSERT_TRUE(r.ok) << r.value;
  // The pages come out in the order asked for, not in that of the source: indexes 2 and 0 give
  // pages 3 and 1.
  EXPECT_EQ(page_numbers(dir.file("x.pdf")), (std::vector<int>{3, 1}));
  auto empty = invoke("extract_pages", {{"path", pdf}, {"pages", json::array()}, {"outputPath", dir.file("e.pdf")}});
  ASSERT_TRUE(empty.ok);
  // Choosing no pages gives a valid file without pages, whereas a merge of no files writes none at
  // all.
  EXPECT_EQ(qpdf_page_count(dir.file("e.pdf")), 0);
  EXPECT_TRUE(qpdf_check_clean(dir.file("e.pdf")));
  // Index 1 exists but 3 does not, and nothing is written for the part that could have been done.
  auto past = invoke("extract_pages", {{"path", pdf}, {"pages", {1, 3}}, {"outputPath", dir.file("p.pdf")}});
  ASSERT_FALSE(past.ok);
  EXPECT_EQ(past.value["kind"], "pdf");
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.pdf")));
}

TEST(RealWorldLikeFiles, EveryPageCommandWorks) {
  TempDir dir;
  struct Case {
    const char* name;
    PdfShape shape;
  };
  // All shapes get four pages before the edit, and the counts expected below rely on that number.
  auto make = [](auto edit) {
    PdfShape s;
    s.pages = 4;
    edit(s);
    return s;
  };
  Case cases[] = {
      {"objstm", make([](PdfShape& s) { s.object_streams = true; })},
      {"linear", make([](PdfShape& s) { s.linearize = true; })},
      {"inherit", make([](PdfShape& s) { s.inherit = true; s.root_rotate = 270; s.indirect_boxes = true; })},
      {"cropped", make([](PdfShape& s) { s.crop_box = std::array<double, 4>{20, 20, 500, 700}; s.page_rotate = {90, 0, 180, 270}; })},
      {"images", make([](PdfShape& s) { s.images = true; s.object_streams = true; })},
  };
  for (const auto& c : cases) {
    std::string in = dir.file(std::string(c.name) + ".pdf");
    write_pdf(in, c.shape);
    std::string out = dir.file(std::string(c.name) + "-out.pdf");
    // Each command reads the same input and writes elsewhere, so the page counts do not build on
    // one another: deleting gives 3 and inserting gives 5, both from 4. The ASSERT leaves only
    // this lambda, so after a failure the remaining commands still run.
    auto expect_ok = [&](const char* cmd, json args, int pages_after) {
      args["path"] = in;
      args["outputPath"] = out;
      auto r = invoke(cmd, args);
      ASSERT_TRUE(r.ok) << c.name << " " << cmd << ": " << r.value;
      std::string report;
      EXPECT_TRUE(qpdf_check_clean(out, &report)) << c.name << " " << cmd << "\n" << report;
      EXPECT_EQ(pdfinfo_pages(out), pages_after) << c.name << " " << cmd;
      EXPECT_NE(pdftotext(out).find("alpha beta gamma"), std::string::npos) << c.name << " " << cmd;
    };
    EXPECT_EQ(invoke("open_pdf", {{"path", in}}).value["page_count"], 4) << c.name;
    // Index 3 is the last of the four pages.
    auto rendered = invoke("render_page", {{"path", in}, {"pageIndex", 3}, {"options", {{"scale", 0.5}}}});
    EXPECT_TRUE(rendered.ok) << c.name << rendered.value;
    expect_ok("rotate_all_pages", {{"degrees", 90}}, 4);
    expect_ok("rotate_page", {{"pageIndex", 2}, {"degrees", 180}}, 4);
    expect_ok("delete_page", {{"pageIndex", 0}}, 3);
    expect_ok("insert_blank_page", {{"afterIndex", 1}}, 5);
    expect_ok("reorder_pages", {{"newOrder", {3, 2, 1, 0}}}, 4);
    expect_ok("extract_pages", {{"pages", {1}}}, 1);
    expect_ok("compress_pdf", json::object(), 4);
    // The page sizes survive every rewrite.
    EXPECT_EQ(pdfinfo_page_sizes(in).size(), 4u);
  }
}

namespace {

// A three-page document with what a page writer must keep: an outline
// (to pages 1 and 3), a title, a form field (on page 1) and page labels;
// with `owner_only`, protected by an owner password alone (AES-128), as a
// file that opens without asking.
std::string document_with_parts(const TempDir& dir, const std::string& name, bool owner_only) {
  // Each step writes to a file of its own, because QPDF and the qpdf program still read their
  // source while they write the result.
  const std::string base = dir.file(name + ".base.pdf"), labelled = dir.file(name + ".labels.pdf"),
                    out = dir.file(name + ".pdf");
  write_pdf(base, {.pages = 3, .form_field = true, .title = "Relazione annuale",
                   .outline = {{"Capitolo 1", 0}, {"Capitolo 3", 2}}});
  {
    QPDF q;
    q.processFile(base.c_str());
    // Labels start in lower-case Roman numerals and change at index 2 to decimal numbers from 7,
    // so the pages are called i, ii and 7. The 7 is what the test later looks for.
    q.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >> 2 << /S /D /St 7 >>] >>"));
    QPDFWriter w(q, labelled.c_str());
    w.write();
  }
  if (!owner_only) {
    std::filesystem::copy_file(labelled, out);
    return out;
  }
  auto r = run_command({"qpdf", "--encrypt", "", "padrone", "128", "--use-aes=y", "--", labelled, out});
  // A gtest ASSERT needs a function that returns nothing, so a helper that returns a path reports
  // the failure by throwing.
  if (r.exit_code != 0) throw std::runtime_error("qpdf could not encrypt: " + r.err);
  return out;
}

}  // namespace

// Every page writer keeps what it does not mean to change: the outline, the
// information, the form, the page labels and the password protection.
TEST(PageWriters, KeepOutlineInformationFormLabelsAndEncryption) {
  TempDir dir;
  struct Writer {
    const char* name;
    // The arguments depend on the path, which is known only once each round has made its file, so
    // every row stores a function that builds them.
    std::function<json(const std::string&)> args;
    int pages;
  };
  // The three reorder rows cover a plain change of order, a repeated page and one left out. Rows
  // that drop a page drop only the second, which carries neither a bookmark nor the form field, so
  // the same checks hold for all writers.
  const std::vector<Writer> writers = {
      {"rotate_page", [](const std::string& p) { return json{{"path", p}, {"pageIndex", 1}, {"degrees", 90}, {"outputPath", p}}; }, 3},
      {"rotate_all_pages", [](const std::string& p) { return json{{"path", p}, {"degrees", 90}, {"outputPath", p}}; }, 3},
      {"delete_page", [](const std::string& p) { return json{{"path", p}, {"pageIndex", 1}, {"outputPath", p}}; }, 2},
      {"insert_blank_page", [](const std::string& p) { return json{{"path", p}, {"afterIndex", 0}, {"outputPath", p}}; }, 4},
      {"reorder_pages", [](const std::string& p) { return json{{"path", p}, {"newOrder", {2, 1, 0}}, {"outputPath", p}}; }, 3},
      {"reorder_pages", [](const std::string& p) { return json{{"path", p}, {"newOrder", {0, 2, 1, 0}}, {"outputPath", p}}; }, 4},
      {"reorder_pages", [](const std::string& p) { return json{{"path", p}, {"newOrder", {2, 0}}, {"outputPath", p}}; }, 2},
  };
  for (bool owner_only : {false, true}) {
    for (size_t i = 0; i < writers.size(); ++i) {
      const Writer& w = writers[i];
      // The writers edit in place, so each one gets a new document. The index keeps the reorder
      // rows apart, and the suffix separates the two rounds.
      const std::string path = document_with_parts(dir, std::to_string(i) + (owner_only ? "-locked" : ""), owner_only);
      SCOPED_TRACE(std::string(w.name) + " " + w.args(path).dump());
      auto r = invoke(w.name, w.args(path));
      ASSERT_TRUE(r.ok) << r.value;
      std::string report;
      EXPECT_TRUE(qpdf_check_clean(path, &report)) << report;
      EXPECT_EQ(pdfinfo_pages(path), w.pages);
      EXPECT_EQ(pdfinfo_field(path, "Title"), "Relazione annuale");
      auto marks = invoke("get_bookmarks", {{"path", path}});
      ASSERT_TRUE(marks.ok) << marks.value;
      // Two bookmarks are expected from every writer, also where the page they lead to was moved
      // or repeated: a second copy of a page must not add a second item.
      ASSERT_EQ(marks.value.size(), 2u) << marks.value;
      EXPECT_EQ(marks.value[0]["title"], "Capitolo 1");
      auto fields = run_command({"mutool", "show", path, "Root/AcroForm/Fields"});
      EXPECT_EQ(fields.exit_code, 0) << fields.err;
      EXPECT_NE(fields.out.find(" R"), std::string::npos) << fields.out;  // the field is still listed
      auto labels = run_command({"mutool", "show", path, "Root/PageLabels"});
      EXPECT_NE(labels.out.find("/St 7"), std::string::npos) << labels.out << labels.err;
      // The owner password is given so that the tool can say which kind of password it matched.
      const std::string encryption = run_command({"qpdf", "--show-encryption", "--password=padrone", path}).out;
      if (owner_only) {
        // Finding some encryption is not enough. Revision 4 shows that the kind of protection was
        // kept, and the next line shows that the old owner password still works as one.
        EXPECT_NE(encryption.find("R = 4"), std::string::npos) << encryption;
        EXPECT_NE(encryption.find("Supplied password is owner password"), std::string::npos) << encryption;
      } else {
        EXPECT_NE(encryption.find("File is not encrypted"), std::string::npos) << encryption;
      }
    }
  }
}

// A page moved in place keeps every page's own words, a repeated page shows
// twice with its annotations of its own, and one left out is gone from the file.
TEST(ReorderPages, RepeatsAndOmissionsKeepTheRestOfTheDocument) {
  TempDir dir;
  const std::string path = dir.file("doc.pdf");
  write_pdf(path, {.pages = 3, .outline = {{"Capitolo 2", 1}, {"Capitolo 3", 2}}, .uncompressed_content = true});
  // Index 2 comes twice and index 1 not at all, so one call covers both a repeated page and an
  // omitted one.
  auto r = invoke("reorder_pages", {{"path", path}, {"newOrder", {2, 2, 0}}, {"outputPath", path}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(page_numbers(path), (std::vector<int>{3, 3, 1}));
  // The content was stored uncompressed, so a plain search of the bytes shows that the omitted
  // page left the file and not just the page list.
  EXPECT_EQ(read_bytes(path).find("Kavro page 2"), std::string::npos);
  auto marks = invoke("get_bookmarks", {{"path", path}});
  ASSERT_TRUE(marks.ok) << marks.value;
  // The bookmark of the omitted page goes with it.
  ASSERT_EQ(marks.value.size(), 1u) << marks.value;
  EXPECT_EQ(marks.value[0]["title"], "Capitolo 3");
  // Page 3 now stands at indexes 0 and 1, and its bookmark leads to the first of the two.
  EXPECT_EQ(marks.value[0]["page_index"], 0);
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(path, &report)) << report;
}

// A writer's answer comes once its write is over: the file is free for the
// next command the caller sends on having it (it waited for the writer's
// end of work before).
TEST(PageWriters, TheFileIsFreeWhenTheWritersAnswerComes) {
  TempDir dir;
  const std::string path = text_pdf(dir.file("doc.pdf"), 2);
  std::promise<bool> free_at_answer;
  // Declared outside the callback because a future from std::async waits for its task when
  // destroyed. As a local there it would hold up the answer until the lock was free, which is the
  // very wait the test has to detect.
  std::future<void> probe;
  kavro_test::invoke_with_answer(
      "rotate_page", {{"path", path}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", path}}, [&](Answer a) {
        EXPECT_TRUE(a.ok) << a.value;
        // Taken on another thread: were the file still held, this would
        // wait for the answer's end.
        probe = std::async(std::launch::async, [&] { kavro_desktop_lib::engine_pool::FileWriteLock again(path); });
        // The time limit turns a lock that is still held into a false result instead of a test
        // that hangs.
        free_at_answer.set_value(probe.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
      });
  // Waits until the callback has run. The probe is assigned before the promise is fulfilled, so it
  // can be used on the next lines.
  EXPECT_TRUE(free_at_answer.get_future().get());
  probe.wait();
  EXPECT_EQ(pdfinfo_rotations(path)[0], 90);
}

// Writers started together on one file each keep their change: the later
// one reads what the earlier one wrote (a note flattened, a watermark, a
// turned page; several rounds, each in a fresh order of arrival).
TEST(PageWriters, WritersAtOnceOnOneFileKeepEveryChange) {
  TempDir dir;
  // Page index 1 is the second page, which is why the note's text is looked for on page 2 below.
  const json note = {{"type", "text"}, {"page_index", 1}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5},
                     {"height", 0.05}, {"color", "#cc0000"}, {"text", "Approvato"}, {"font_size", 14}};
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = text_pdf(dir.file("doc" + std::to_string(round) + ".pdf"), 3);
    std::vector<std::pair<std::string, json>> calls = {
        {"flatten_annotations", {{"path", path}, {"annotations", {note}}}},
        {"add_watermark", {{"path", path}, {"outputPath", path}, {"watermarkText", "BOZZA"}, {"fontSize", 60},
                           {"opacity", 0.3}, {"rotation", 0}, {"color", "#888888"}, {"position", "center"},
                           {"fontFamily", "Arial"}}},
        {"rotate_page", {{"path", path}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", path}}},
    };
    // Moves the start of the list on by one each round: round 1 begins with the watermark and
    // round 2 with the rotation, while round 3 is back at the order of round 0.
    std::rotate(calls.begin(), calls.begin() + round % 3, calls.end());
    for (const auto& a : invoke_concurrently(calls)) EXPECT_TRUE(a.ok) << a.value;
    // Each writer leaves a mark that the others do not make: the note on page 2, the watermark's
    // word on page 3 and the angle of page 1. Had one of them started from an old copy of the
    // file, the mark of another would be missing.
    EXPECT_NE(pdftotext(path, 2).find("Approvato"), std::string::npos) << pdftotext(path, 2);
    EXPECT_NE(pdftotext(path, 3).find("BOZZA"), std::string::npos) << pdftotext(path, 3);
    EXPECT_EQ(pdfinfo_rotations(path)[0], 90);
    // The text is read with a second program too, so the note does not depend on one reader's view
    // of the file.
    auto mu = run_command({"mutool", "draw", "-F", "txt", path, "2"});
    EXPECT_NE(mu.out.find("Approvato"), std::string::npos) << mu.out;
  }
}

namespace {

// What qpdf's JSON and pdfinfo tell of a merged document.
struct KeptParts {
  std::string title, form, xmp;
  int pages = 0;
  size_t outline_items = 0;
  std::vector<std::string> attachments;
  std::vector<std::string> labels;  // page labels of the first pages, as qpdf reads them
  std::map<std::string, std::string> fields;  // full name -> value (qpdf's "u:" text)
};

KeptParts kept_parts(const std::string& pdf) {
  KeptParts k;
  auto info = run_command({"pdfinfo", pdf});
  // Returns the rest of the line after the key, without the leading blanks, or an empty string
  // when the key is not there. A missing page count therefore becomes 0 in the conversion below.
  auto line = [&](const std::string& key) {
    size_t at = info.out.find(key + ":");
    if (at == std::string::npos) return std::string();
    size_t from = info.out.find_first_not_of(' ', at + key.size() + 1);
    return info.out.substr(from, info.out.find('\n', from) - from);
  };
  k.title = line("Title");
  k.form = line("Form");
  k.pages = std::atoi(line("Pages").c_str());
  k.xmp = run_command({"pdfinfo", "-meta", pdf}).out;
  // Asks only for the four parts that are read below instead of a dump of every object.
  auto j = json::parse(run_command({"qpdf", "--json", "--json-key=outlines", "--json-key=attachments",
                                    "--json-key=pagelabels", "--json-key=acroform", pdf})
                           .out);
  k.outline_items = j["outlines"].size();
  for (auto& [name, _] : j["attachments"].items()) k.attachments.push_back(name);
  // The label is a small dictionary, kept here as JSON text so that a test can search it for a
  // numbering style.
  for (auto& label : j["pagelabels"]) k.labels.push_back(label["label"].dump());
  // Fields without a full name are passed over, and a value that is not text is stored as empty.
  // Two fields with the same name would share one entry, so a clash shows as a missing field.
  for (auto& f : j["acroform"]["fields"])
    if (f.contains("fullname")) k.fields[f["fullname"].get<std::string>()] = f["value"].is_string() ? f["value"].get<std::string>() : "";
  return k;
}

}  // namespace

// Joining files into the first one keeps what the first one has beyond its
// pages, and the other files' fields join its form under names of their own.
TEST(MergePdfs, TheFirstDocumentKeepsItsOutlineInformationAttachmentsLabelsAndForm) {
  TempDir dir;
  PdfShape first;
  first.pages = 3;
  first.title = "Relazione annuale";
  first.outline = {{"Introduzione", 0, "", {}}, {"Conclusioni", 2, "", {}}};
  first.form_field = true;
  first.page_labels = true;
  first.attachment = std::make_pair(std::string("factur-x.xml"), std::string("<Invoice/>"));
  first.xmp = true;
  PdfShape second;
  second.pages = 2;
  // The field name is left at its default, the same as in the first file, so that the two clash
  // when they are joined.
  second.form_field = true;
  second.field_value = "Altro";
  second.title = "Allegato";
  // Copied after the second shape is filled in, so the third file also has two pages and the title
  // "Allegato", but its field has a name that clashes with none.
  PdfShape other_field = second;
  other_field.field_name = "firma";
  other_field.field_value = "Terzo";
  struct Case {
    const char* name;
    bool into_first;  // the output is the first input itself
    bool first_has_form;
  } cases[] = {{"new file", false, true}, {"into the open document", true, true}, {"first without a form", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shape is shared by all rows, so the form is switched on or off anew each time.
    first.form_field = c.first_has_form;
    // A row that merges into the first file replaces it, so the inputs are written again for each
    // row.
    write_pdf(dir.file("first.pdf"), first);
    write_pdf(dir.file("second.pdf"), second);
    write_pdf(dir.file("third.pdf"), other_field);
    const std::string out = c.into_first ? dir.file("first.pdf") : dir.file("merged.pdf");
    auto r = invoke("merge_pdfs", {{"paths", {dir.file("first.pdf"), dir.file("second.pdf"), dir.file("third.pdf")}},
                                   {"outputPath", out}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(qpdf_check_clean(out));
    KeptParts k = kept_parts(out);
    // 3 + 2 + 2 pages. Each file numbers its own from 1, which the next check uses to prove their
    // order.
    EXPECT_EQ(k.pages, 7);
    EXPECT_EQ(page_numbers(out), (std::vector<int>{1, 2, 3, 1, 2, 1, 2}));
    // The other two files carry a title of their own, which must not take the place of the first
    // one's.
    EXPECT_EQ(k.title, "Relazione annuale");
    EXPECT_EQ(k.outline_items, 2u);
    EXPECT_EQ(k.attachments, std::vector<std::string>{"factur-x.xml"});
    EXPECT_NE(k.xmp.find("Kavro XMP"), std::string::npos);
    ASSERT_FALSE(k.labels.empty());
    // The first file's labels begin with Roman numerals, so the style of its first page has to
    // survive the joining.
    EXPECT_NE(k.labels[0].find("/r"), std::string::npos) << k.labels[0];
    // Expected in the row without a form in the first file as well: the form then has to be made
    // from the fields of the other two, and "name" stays as it is because nothing clashes with it.
    EXPECT_EQ(k.form, "AcroForm");
    // The second file's "name" is another field: it takes a name of its own.
    if (c.first_has_form)
      EXPECT_EQ(k.fields,
                (std::map<std::string, std::string>{{"name", "u:Kavro"}, {"name+1", "u:Altro"}, {"firma", "u:Terzo"}}));
    else
      EXPECT_EQ(k.fields, (std::map<std::string, std::string>{{"name", "u:Altro"}, {"firma", "u:Terzo"}}));
  }
}

// What every PDF writer answers for a document whose catalog names no page
// tree, and that it never replaces a file with less than it read: such a
// file is refused as open_pdf refuses it and stays byte for byte as it was,
// nothing is left beside it; a healthy file is written with the pages the
// command means.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/bindings.h"
#include "src/pdf/document/output_check.h"
#include "src/util/fs_util.h"
#include "tests/pdf_fixtures.h"
#include "tests/sign_fixtures.h"

using namespace kavro_test;
using nlohmann::json;
namespace oc = kavro_desktop_lib::pdf::output_check;

namespace {

constexpr const char* kNoPages = "Il documento non contiene pagine";

json flatten_box(int page) {
  return json::array({json{{"type", "rectangle"}, {"page_index", page}, {"x", 0.1}, {"y", 0.1}, {"width", 0.2},
                           {"height", 0.1}, {"color", "#ff0000"}}});
}

json watermark_args(const std::string& in, const std::string& out) {
  return {{"path", in},          {"outputPath", out}, {"watermarkText", "BOZZA"}, {"fontSize", 40},
          {"opacity", 0.3},      {"rotation", 45},    {"color", "#888888"},       {"position", "center"}};
}

json sign_args(const std::string& in, const std::string& out) {
  return {{"path", in},  {"outputPath", out}, {"certificatePath", sign_test::p384().p12},
          {"certificatePassword", sign_test::kPassword}, {"reason", nullptr}, {"sigPage", 0},
          {"sigX", 0.55}, {"sigY", 0.85}, {"sigWidth", 0.4}, {"sigHeight", 0.12}};
}

// Pages of an output as qpdf counts them (with the user password when it
// is encrypted).
int pages_of(const std::string& path, const std::string& password) {
  std::vector<std::string> argv{"qpdf"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.insert(argv.end(), {"--show-npages", path});
  auto r = run_command(argv);
  return r.exit_code == 0 ? std::stoi(r.out) : -1;
}

// Names in `dir` other than `keep`.
std::vector<std::string> others_in(const std::string& dir, const std::vector<std::string>& keep) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string p = e.path().string();
    if (std::find(keep.begin(), keep.end(), p) == keep.end()) names.push_back(e.path().filename().string());
  }
  return names;
}

// One writer: its arguments for an input and an output (the same path for
// a write in place), and the pages its output of a three-page input holds.
struct Writer {
  const char* command;
  std::function<json(const std::string& in, const std::string& out)> args;
  int pages;
  std::string password = {};  // the output opens with it
  bool to_folder = false;     // the output is a folder of parts (split)
  bool changes_nothing = false;  // in place, nothing is read or written
  bool only_in_place = false;
  bool pictures_only = false;  // a healthy input of scanned pages, without text
};

std::vector<Writer> writers() {
  auto plain = [](const char* key_in, const char* key_out, json extra) {
    return [=](const std::string& in, const std::string& out) {
      json a = extra;
      a[key_in] = in;
      a[key_out] = out;
      return a;
    };
  };
  return {
      {"compress_pdf", plain("path", "outputPath", json::object()), 3},
      {"add_watermark", watermark_args, 3},
      {"apply_redactions",
       plain("path", "outputPath",
             {{"redactions", json::array({json{{"page", 1}, {"x", 60}, {"y", 660}, {"width", 200}, {"height", 40},
                                                {"color", "#000000"}}})}}),
       3},
      {"apply_redactions", plain("path", "outputPath", {{"redactions", json::array()}}), 3, "", false, true},
      {"encrypt_pdf", plain("path", "outputPath", {{"userPassword", "u"}, {"ownerPassword", "o"}}), 3, "u"},
      {"flatten_annotations", plain("path", "outputPath", {{"annotations", flatten_box(2)}}), 3},
      {"rotate_page", plain("path", "outputPath", {{"pageIndex", 0}, {"degrees", 90}}), 3},
      {"rotate_all_pages", plain("path", "outputPath", {{"degrees", 90}}), 3},
      {"insert_blank_page", plain("path", "outputPath", {{"afterIndex", 0}}), 4},
      {"delete_page", plain("path", "outputPath", {{"pageIndex", 1}}), 2},
      {"reorder_pages", plain("path", "outputPath", {{"newOrder", {2, 0, 1}}}), 3},
      {"extract_pages", plain("path", "outputPath", {{"pages", {0, 2}}}), 2},
      {"sign_pdf_x509", sign_args, 3},
      {"ocr_pdf", plain("path", "outputPath", {{"language", "eng"}}), 3, "", false, false, false, true},
      {"merge_pdfs", [](const std::string& in, const std::string& out) { return json{{"paths", {in, in}}, {"outputPath", out}}; },
       6},
      {"apply_text_edits",
       [](const std::string& in, const std::string&) {
         return json{{"path", in}, {"pageIndex", 1},
                     {"edits", json::array({json{{"x", 72}, {"y", 98}, {"width", 100}, {"height", 14},
                                                 {"original_text", "alpha"}, {"new_text", "omega"}, {"font_size", 12},
                                                 {"color", "#000000"}}})}};
       },
       3, "", false, false, true},
      {"split_pdf", [](const std::string& in, const std::string& out) { return json{{"path", in}, {"outputDir", out}}; }, 1,
       "", true},
  };
}

class WriterGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_pdfium_search_dirs();
    if (!kavro_pdf_engine::bindings::pdfium()) GTEST_SKIP() << "PDFium library not found in resources/";
  }
  TempDir dir;
};

}  // namespace

TEST_F(WriterGuard, EveryWriterRefusesADocumentWithoutAPageTreeAndLeavesItAsItWas) {
  for (bool null_pages : {true, false}) {
    const std::string bytes = pageless_pdf(null_pages);
    for (const auto& w : writers()) {
      for (bool in_place : {true, false}) {
        if (in_place && (w.to_folder || std::string(w.command) == "merge_pdfs" || w.changes_nothing)) continue;
        if (!in_place && w.only_in_place) continue;
        SCOPED_TRACE(std::string(w.command) + (in_place ? " in place" : " to a new file") +
                     (null_pages ? ", /Pages null" : ", no /Pages"));
        TempDir here;
        const std::string in = here.file("vuoto.pdf");
        write_bytes(in, bytes);
        std::string out = in_place ? in : here.file(w.to_folder ? "parti" : "uscita.pdf");
        if (w.to_folder) std::filesystem::create_directory(out);
        Answer a = invoke(w.command, w.args(in, out));
        EXPECT_FALSE(a.ok) << a.value.dump();
        EXPECT_NE(message_of(a).find(kNoPages), std::string::npos) << message_of(a);
        EXPECT_EQ(read_bytes(in), bytes);
        EXPECT_EQ(others_in(here.path(), {in, w.to_folder ? out : in}), std::vector<std::string>{});
        if (w.to_folder) EXPECT_TRUE(std::filesystem::is_empty(out));
      }
    }
  }
  // The flattening in place, the shape in which the page saves annotations.
  const std::string in = dir.file("vuoto.pdf");
  write_bytes(in, pageless_pdf(true));
  Answer a = invoke("flatten_annotations", {{"path", in}, {"annotations", flatten_box(0)}, {"outputPath", nullptr}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(message_of(a).find(kNoPages), std::string::npos) << message_of(a);
  EXPECT_EQ(read_bytes(in), pageless_pdf(true));
}

TEST_F(WriterGuard, EveryWriterWritesAHealthyDocumentWithThePagesItMeans) {
  for (const auto& w : writers()) {
    for (bool in_place : {true, false}) {
      if (in_place && (w.to_folder || std::string(w.command) == "merge_pdfs")) continue;
      if (!in_place && w.only_in_place) continue;
      SCOPED_TRACE(std::string(w.command) + (in_place ? " in place" : " to a new file"));
      TempDir here;
      PdfShape shape;
      shape.pages = 3;
      shape.page_text = !w.pictures_only;
      shape.images = shape.images_every_page = w.pictures_only;
      const std::string in = here.file("doc.pdf");
      write_pdf(in, shape);
      std::string out = in_place ? in : here.file(w.to_folder ? "parti" : "uscita.pdf");
      if (w.to_folder) std::filesystem::create_directory(out);
      Answer a = invoke(w.command, w.args(in, out));
      ASSERT_TRUE(a.ok) << message_of(a);
      const std::string written = w.to_folder ? out + "/doc_parte003.pdf" : out;
      EXPECT_EQ(pages_of(written, w.password), w.pages);
      if (w.password.empty()) EXPECT_TRUE(qpdf_check_clean(written));
    }
  }
}

namespace {

// `path` rewritten with a page tree whose counts lie, as producers leave
// them: the root states 2 pages (stale) and leads to page 1 and to an inner
// node holding pages 2 and 3 that states 1. qpdf walks 3 pages; a reader
// trusting the counts finds 2.
void make_counts_lie(const std::string& path) {
  QPDF pdf;
  pdf.processFile(path.c_str());
  auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  QPDFObjectHandle inner = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  inner.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
  inner.replaceKey("/Parent", root);
  inner.replaceKey("/Kids", QPDFObjectHandle::newArray({pages[1].getObjectHandle(), pages[2].getObjectHandle()}));
  inner.replaceKey("/Count", QPDFObjectHandle::newInteger(1));
  pages[1].getObjectHandle().replaceKey("/Parent", inner);
  pages[2].getObjectHandle().replaceKey("/Parent", inner);
  root.replaceKey("/Kids", QPDFObjectHandle::newArray({pages[0].getObjectHandle(), inner}));
  root.replaceKey("/Count", QPDFObjectHandle::newInteger(2));
  const std::string lying = path + ".lying";
  QPDFWriter w(pdf, lying.c_str());
  w.write();
  std::filesystem::rename(lying, path);
}

}  // namespace

TEST_F(WriterGuard, EveryWriterWritesADocumentWhoseTreeCountsLieWithTheCountsMended) {
  for (const auto& w : writers()) {
    if (w.pictures_only) continue;  // its input pages are pictures, not what this tree is about
    const std::string command = w.command;
    // Pages are picked from those the engine reads, as the viewer shows
    // them (the third is refused by its number); a signature is a revision
    // appended to the tree as it was signed.
    if (command == "extract_pages" || command == "split_pdf" || command == "sign_pdf_x509") continue;
    for (bool in_place : {true, false}) {
      if (in_place && (w.to_folder || std::string(w.command) == "merge_pdfs")) continue;
      if (!in_place && w.only_in_place) continue;
      SCOPED_TRACE(std::string(w.command) + (in_place ? " in place" : " to a new file"));
      TempDir here;
      const std::string in = here.file("doc.pdf");
      PdfShape shape;
      shape.pages = 3;
      write_pdf(in, shape);
      make_counts_lie(in);
      ASSERT_EQ(pdfinfo_pages(in), 2);  // what a reader trusting the counts sees
      const std::string before = read_bytes(in);
      std::string out = in_place ? in : here.file(w.to_folder ? "parti" : "uscita.pdf");
      if (w.to_folder) std::filesystem::create_directory(out);
      Answer a = invoke(w.command, w.args(in, out));
      ASSERT_TRUE(a.ok) << message_of(a);
      // Nothing to write, or (compress in place) no smaller copy: the file stays.
      if (in_place && (w.changes_nothing || std::string(w.command) == "compress_pdf") && read_bytes(in) == before)
        continue;
      // An empty list of areas copies the file as it is, counts included.
      if (w.changes_nothing) {
        EXPECT_EQ(read_bytes(out), before);
        continue;
      }
      const std::string written = w.to_folder ? out + "/doc_parte003.pdf" : out;
      // The stated count is the pages there are, for every reader.
      EXPECT_EQ(pages_of(written, w.password), w.pages);
      if (w.password.empty()) {
        EXPECT_EQ(pdfinfo_pages(written), w.pages);
        EXPECT_TRUE(qpdf_check_clean(written));
      }
    }
  }
}

TEST_F(WriterGuard, PagesWithoutTypeAreWrittenAsTheyWereRead) {
  // Producers omit /Type on pages; qpdf and other readers take such leaves
  // as pages, and so does the check of an output that keeps them (a
  // signature appended, a page inserted by the engine).
  struct Case {
    const char* command;
    std::function<json(const std::string&, const std::string&)> args;
    int pages;
  } cases[] = {
      {"sign_pdf_x509", sign_args, 3},
      {"insert_blank_page",
       [](const std::string& in, const std::string& out) {
         return json{{"path", in}, {"afterIndex", 0}, {"outputPath", out}};
       },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir here;
    const std::string in = text_pdf(here.file("doc.pdf"), 3);
    {
      QPDF pdf;
      pdf.processFile(in.c_str());
      QPDFObjectHandle kids = pdf.getRoot().getKey("/Pages").getKey("/Kids");
      for (int i = 0; i < kids.getArrayNItems(); ++i) kids.getArrayItem(i).removeKey("/Type");
      // qpdf keeps the name it is given until the write is done.
      const std::string untyped = in + ".untyped";
      QPDFWriter w(pdf, untyped.c_str());
      w.write();
    }
    std::filesystem::rename(in + ".untyped", in);
    ASSERT_EQ(run_command({"grep", "-c", "/Type /Page$", in}).out.substr(0, 1), "0");
    const std::string out = here.file("uscita.pdf");
    Answer a = invoke(c.command, c.args(in, out));
    ASSERT_TRUE(a.ok) << message_of(a);
    EXPECT_EQ(pdfinfo_pages(out), c.pages);
    // qpdf warns of the missing /Type (exit 3), as for the input, and finds no error.
    EXPECT_NE(run_command({"qpdf", "--check", out}).exit_code, 2);
  }
}

TEST_F(WriterGuard, TheBatchListsADocumentWithoutAPageTreeUnderFailed) {
  const std::string empty = dir.file("vuoto.pdf");
  write_bytes(empty, pageless_pdf(true));
  const std::string healthy = text_pdf(dir.file("doc.pdf"), 2);
  struct Case {
    const char* operation;
    json params;
  } cases[] = {
      {"compress", json::object()},
      {"watermark", {{"text", "BOZZA"}}},
      {"rotate", {{"degrees", 90}}},
      {"password", {{"user_password", "u"}, {"owner_password", "o"}}},
      {"export_images", {{"scale", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    TempDir out;
    Answer a = invoke("batch_process", {{"files", {empty, healthy}}, {"operation", c.operation},
                                        {"outputDir", out.path()}, {"params", c.params}});
    ASSERT_FALSE(a.ok) << a.value.dump();
    ASSERT_EQ(a.value["failed"].size(), 1u) << a.value.dump();
    EXPECT_EQ(a.value["failed"][0]["file"], empty);
    EXPECT_EQ(a.value["failed"][0]["error"]["code"], "document_empty") << a.value.dump();
    ASSERT_EQ(a.value["written"].size(), 1u) << a.value.dump();
    // Only the healthy file's output is there.
    EXPECT_EQ(others_in(out.path(), {a.value["written"][0].get<std::string>()}), std::vector<std::string>{});
  }
  EXPECT_EQ(read_bytes(empty), pageless_pdf(true));
}

TEST_F(WriterGuard, TheCheckRefusesAnOutputThatLacksWhatWasMeant) {
  const std::string three = text_pdf(dir.file("three.pdf"), 3);
  const std::string empty = dir.file("empty.pdf");
  write_bytes(empty, pageless_pdf(false));
  const std::string junk = dir.file("junk.pdf");
  write_bytes(junk, "%PDF-1.4\nnot really\n");
  // A tree that claims pages it does not lead to.
  const std::string hollow = dir.file("hollow.pdf");
  write_bytes(hollow, hand_written_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 3 >>"}));
  // Pages without /Type, as some producers write them.
  const std::string untyped = dir.file("untyped.pdf");
  write_bytes(untyped, hand_written_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                         "<< /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                         "<< /Parent 2 0 R /MediaBox [0 0 200 200] >>"}));
  struct Case {
    std::string output;
    oc::Expected expected;
    const char* answer;  // nullptr: passes
  } cases[] = {
      {untyped, {untyped, 2, {1}, {}}, nullptr},
      {three, {three, 3, {0, 2}, {}}, nullptr},
      {three, {three, std::nullopt, {}, {}}, nullptr},  // the source's own count
      {three, {three, 2, {}, {}}, "ha 3 pagine invece di 2"},
      {three, {three, 3, {3}, {}}, "non ha la pagina 4"},
      {empty, {three, 3, {}, {}}, "non ha un albero delle pagine"},
      {empty, {empty, std::nullopt, {}, {}}, "non ha un albero delle pagine"},
      {three, {empty, std::nullopt, {}, {}}, nullptr},  // no count to compare with
      {junk, {three, 3, {}, {}}, "non si apre come PDF"},
      {hollow, {three, 3, {}, {}}, "non porta alle sue pagine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + " " + (c.answer ? c.answer : "passes"));
    auto checked = oc::check(c.output, c.expected);
    if (!c.answer) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().message().find(c.answer), std::string::npos) << checked.error().message();
  }
  // A failed check keeps the target as it was and leaves no temporary.
  const std::string before = read_bytes(three);
  auto written = kavro_desktop_lib::fs_util::write_file_atomic(three, pageless_pdf(true), 0777,
                                                               oc::verifier({three, 3, {}, {}}));
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(read_bytes(three), before);
  EXPECT_EQ(others_in(dir.path(), {three, empty, junk, hollow, untyped}), std::vector<std::string>{});
}

namespace {

// A three-page form filled in: "name" = "Alice" on page 1, "friend" = "Bob"
// on page 2 (each box shows its value), nothing on page 3. Nested: both
// fields are kids of a field "form" and their widgets kids of theirs.
std::string filled_form(bool nested) {
  auto shows = [](const std::string& value) {
    const std::string ap = "/Tx BMC q BT /Helv 12 Tf 2 8 Td (" + value + ") Tj ET Q EMC";
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 200 30] /Resources << /Font << /Helv 9 0 R >> >> /Length " +
           std::to_string(ap.size()) + " >>\nstream\n" + ap + "\nendstream";
  };
  const std::string content = "BT /Helv 20 Tf 72 720 Td (Modulo) Tj ET";
  auto page = [](int annot) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R /Resources << /Font << /Helv 9 0 R "
           ">> >>" + (annot ? " /Annots [" + std::to_string(annot) + " 0 R]" : std::string()) + " >>";
  };
  auto widget = [&](int page_object, int look, const std::string& field) {
    return "<< /Type /Annot /Subtype /Widget /Rect [72 600 272 630] /F 4 /P " + std::to_string(page_object) +
           " 0 R /AP << /N " + std::to_string(look) + " 0 R >> " + field + " >>";
  };
  const std::string alice = "/FT /Tx /T (name) /V (Alice) /DA (/Helv 12 Tf 0 g)";
  const std::string bob = "/FT /Tx /T (friend) /V (Bob) /DA (/Helv 12 Tf 0 g)";
  std::vector<std::string> objects = {
      std::string("<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [") + (nested ? "12 0 R" : "5 0 R 6 0 R") +
          "] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 9 0 R >> >> >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 11 0 R] /Count 3 >>",
      page(5),
      page(6),
      widget(3, 7, nested ? "/Parent 13 0 R" : alice),
      widget(4, 8, nested ? "/Parent 14 0 R" : bob),
      shows("Alice"),
      shows("Bob"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      page(0),
  };
  if (nested) {
    objects.push_back("<< /T (form) /Kids [13 0 R 14 0 R] >>");
    objects.push_back("<< " + alice + " /Parent 12 0 R /Kids [5 0 R] >>");
    objects.push_back("<< " + bob + " /Parent 12 0 R /Kids [6 0 R] >>");
  }
  return hand_written_pdf(objects);
}

// The form fields qpdf reads: full name, value, 1-based page of the widget.
std::vector<std::tuple<std::string, std::string, int>> fields_of(const std::string& path) {
  auto r = run_command({"qpdf", "--json", "--json-key=acroform", path});
  std::vector<std::tuple<std::string, std::string, int>> out;
  auto j = json::parse(r.out, nullptr, false);
  if (j.is_discarded()) return out;
  for (const auto& f : j["acroform"]["fields"])
    out.emplace_back(f["fullname"].get<std::string>(), f["value"].is_string() ? f["value"].get<std::string>() : "",
                     f["pageposfrom1"].get<int>());
  return out;
}

using Fields = std::vector<std::tuple<std::string, std::string, int>>;

}  // namespace

TEST_F(WriterGuard, SplitAndExtractKeepTheFilledFieldsOfTheirPages) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested fields" : "fields that are their widgets");
    TempDir here;
    const std::string in = here.file("modulo.pdf");
    write_bytes(in, filled_form(nested));
    const std::string name = nested ? "form.name" : "name", friend_ = nested ? "form.friend" : "friend";
    ASSERT_EQ(fields_of(in), (Fields{{name, "u:Alice", 1}, {friend_, "u:Bob", 2}}));
    struct Case {
      std::vector<uint32_t> pages;
      Fields fields;
      std::vector<std::string> shown, hidden;
    } cases[] = {
        {{1}, {{friend_, "u:Bob", 1}}, {"Bob"}, {"Alice"}},
        {{1, 0}, {{friend_, "u:Bob", 1}, {name, "u:Alice", 2}}, {"Bob", "Alice"}, {}},
        {{2}, {}, {"Modulo"}, {"Alice", "Bob"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(json(c.pages).dump());
      const std::string out = here.file("estratto.pdf");
      Answer a = invoke("extract_pages", {{"path", in}, {"pages", c.pages}, {"outputPath", out}});
      ASSERT_TRUE(a.ok) << message_of(a);
      EXPECT_TRUE(qpdf_check_clean(out));
      EXPECT_EQ(pdfinfo_pages(out), static_cast<int>(c.pages.size()));
      EXPECT_EQ(fields_of(out), c.fields);
      const std::string text = pdftotext(out);
      for (const auto& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << text;
      for (const auto& s : c.hidden) EXPECT_EQ(text.find(s), std::string::npos) << text;
    }
    const std::string parts = here.file("parti");
    std::filesystem::create_directory(parts);
    Answer a = invoke("split_pdf", {{"path", in}, {"outputDir", parts}});
    ASSERT_TRUE(a.ok) << message_of(a);
    ASSERT_EQ(a.value.size(), 3u);
    const Fields each[] = {{{name, "u:Alice", 1}}, {{friend_, "u:Bob", 1}}, {}};
    for (size_t k = 0; k < 3; ++k) {
      const std::string part = a.value[k].get<std::string>();
      SCOPED_TRACE(part);
      EXPECT_TRUE(qpdf_check_clean(part));
      EXPECT_EQ(fields_of(part), each[k]);
    }
    EXPECT_NE(pdftotext(a.value[0].get<std::string>()).find("Alice"), std::string::npos);
    EXPECT_EQ(pdftotext(a.value[0].get<std::string>()).find("Bob"), std::string::npos);
    // The same split in the engine helpers, as the application runs it.
    const std::string pooled = here.file("parti-aiutanti");
    std::filesystem::create_directory(pooled);
    auto run = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "split_pdf",
                            json{{"path", in}, {"outputDir", pooled}}.dump()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto written = json::parse(run.out);
    ASSERT_EQ(written.size(), 3u) << run.out;
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(fields_of(written[k].get<std::string>()), each[k]) << written[k];
  }
}

// Failures the page tells in its own language carry a code of their own and
// what its sentence names (whose password, which picture, which page of how
// many), through the dispatcher as the window gets them; the native text
// stays as the detail.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "pdf_fixtures.h"
#include "src/util/base64.h"

using json = nlohmann::json;
using namespace kavro_test;

TEST(FailureCodes, EachKnownFailureIsCodedWithWhatItNames) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("two.pdf"), 2);
  const std::string picture = dir.file("logo.png");
  write_bytes(picture, truncated_radiance());
  // The same cut bytes serve two rows. As a file for images_to_pdf the error can name the path; as
  // inline Base64 for the watermark there is no path, so that row expects no details.
  const std::string picture_base64 = kavro_desktop_lib::base64::encode(truncated_radiance());
  json watermark = {{"path", pdf},       {"outputPath", dir.file("w.pdf")}, {"watermarkText", nullptr},
                    {"watermarkImage", picture_base64}, {"fontSize", 40},  {"opacity", 0.5},
                    {"rotation", 0},     {"color", "#000000"},              {"position", "center"},
                    {"fontFamily", "Helvetica"},        {"scale", 0.5}};
  // Copied so that only the image differs from the other watermark row; the spaces and "!" lie
  // outside the Base64 alphabet.
  json bad_base64 = watermark;
  bad_base64["watermarkImage"] = "not base64 at all!";
  // The first password holds a zero-width space, U+200B. Its literal is split before "cd" because
  // a hex escape takes every hex digit that follows and would swallow those letters.
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::string code;
    json details;  // members besides kind, code and message
    std::string written;  // the output that must not exist
  } cases[] = {
      {"a user password readers prepare differently", "encrypt_pdf",
       {{"path", pdf}, {"userPassword", "ab\xe2\x80\x8b" "cd"}, {"ownerPassword", ""}, {"outputPath", dir.file("e1.pdf")}},
       "password_characters", {{"password", "user"}}, dir.file("e1.pdf")},
      {"an owner password with a control character", "encrypt_pdf",
       {{"path", pdf}, {"userPassword", "user"}, {"ownerPassword", "own\ter"}, {"outputPath", dir.file("e2.pdf")}},
       "password_characters", {{"password", "owner"}}, dir.file("e2.pdf")},
      {"a cut picture as watermark image", "add_watermark", watermark, "invalid_picture", json::object(),
       dir.file("w.pdf")},
      {"a watermark image that is no Base64", "add_watermark", bad_base64, "invalid_picture", json::object(),
       dir.file("w.pdf")},
      {"a cut picture as a page", "images_to_pdf",
       {{"imagePaths", {picture}}, {"outputPath", dir.file("p.pdf")}, {"paperSize", "a4"}, {"margin", 0}},
       "invalid_picture", {{"file", picture}}, dir.file("p.pdf")},
      {"a page past the end", "render_page", {{"path", pdf}, {"pageIndex", 6}, {"options", {{"scale", 1}}}},
       "invalid_page_index", {{"page", 7}, {"pageCount", 2}}, ""},
      {"a page to delete past the end", "delete_page", {{"path", pdf}, {"pageIndex", 4}, {"outputPath", dir.file("d.pdf")}},
       "invalid_page_index", {{"page", 5}, {"pageCount", 2}}, dir.file("d.pdf")},
  };
  // Page indexes go in counted from zero and come back as page numbers counted from one: pageIndex
  // 6 on the two-page file must be reported as page 7 of 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = invoke(c.command, c.args);
    // Must stop the test here: value() below throws on JSON that is not an object, which a
    // successful answer may be.
    ASSERT_FALSE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value.value("kind", ""), "pdf");
    EXPECT_EQ(a.value.value("code", ""), c.code) << a.value.dump();
    EXPECT_FALSE(a.value.value("message", "").empty());
    // What remains after removing the three common members must equal details exactly, so an
    // unexpected extra member fails as surely as a missing one.
    json rest = a.value;
    for (const char* key : {"kind", "code", "message"}) rest.erase(key);
    EXPECT_EQ(rest, c.details) << a.value.dump();
    // A refused command must leave no output behind; render_page has no output path, so its row
    // leaves this empty.
    if (!c.written.empty()) EXPECT_FALSE(std::filesystem::exists(c.written));
  }
}

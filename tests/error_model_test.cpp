/*
 * Checks how a KavroError reads from outside: the JSON text from to_json, the sentence from
 * display, and the error made out of an operating system error number. A table pairs each
 * ready-built error with both expected strings, and one loop compares them, so covering another
 * error takes only one more row.
 */
#include <cerrno>

#include <gtest/gtest.h>

#include "src/error.h"

using kavro_desktop_lib::KavroError;

struct ErrorCase {
  const char* name;
  KavroError error;
  const char* json;
  const char* display;
};

// The plain factories repeat the kind as the code and put a prefix in display: pdf("bad xref")
// shows "PDF error: bad xref". The coded ones keep the kind, carry their own code and show the
// bare message, so an empty message displays as an empty string.
TEST(ErrorModel, JsonAndDisplayForms) {
  const ErrorCase cases[] = {
      {"coded", KavroError::pdf_coded("pdfium_unavailable", "PDFium non disponibile"),
       R"({"code":"pdfium_unavailable","kind":"pdf","message":"PDFium non disponibile"})", "PDFium non disponibile"},
      {"pdf", KavroError::pdf("bad xref"), R"({"code":"pdf","kind":"pdf","message":"bad xref"})", "PDF error: bad xref"},
      {"ai", KavroError::ai("x"), R"({"code":"ai","kind":"ai","message":"x"})", "AI error: x"},
      {"not found", KavroError::file_not_found("/a.pdf"),
       R"({"code":"file_not_found","kind":"file_not_found","message":"/a.pdf"})", "File not found: /a.pdf"},
      {"page 7", KavroError::invalid_page(7), R"({"code":"invalid_page","kind":"invalid_page","message":"7"})",
       "Invalid page number: 7"},
      {"page 0", KavroError::invalid_page(0), R"({"code":"invalid_page","kind":"invalid_page","message":"0"})",
       "Invalid page number: 0"},
      {"auth", KavroError::auth("t"), R"({"code":"auth","kind":"auth","message":"t"})", "Auth error: t"},
      {"io", KavroError::io("t"), R"({"code":"io","kind":"io","message":"t"})", "IO error: t"},
      {"network", KavroError::network("t"), R"({"code":"network","kind":"network","message":"t"})", "Network error: t"},
      {"auth coded", KavroError::auth_coded("auth_state_mismatch", "Stato non valido"),
       R"({"code":"auth_state_mismatch","kind":"auth","message":"Stato non valido"})", "Stato non valido"},
      {"ai coded empty", KavroError::ai_coded("x_y", ""), R"({"code":"x_y","kind":"ai","message":""})", ""},
      {"empty pdf", KavroError::pdf(""), R"({"code":"pdf","kind":"pdf","message":""})", "PDF error: "},
  };
  for (const auto& c : cases) {
    // The dumped text is compared, so member order and spacing count as well as the values.
    EXPECT_EQ(c.error.to_json().dump(), c.json) << c.name;
    EXPECT_EQ(c.error.display(), c.display) << c.name;
  }
}

TEST(ErrorModel, OsErrorBecomesIoWithOsErrorNumber) {
  KavroError e = KavroError::from_errno(ENOENT);
  EXPECT_STREQ(e.kind(), "io");
  EXPECT_STREQ(e.code(), "io");
  // ENOENT is 2 on Linux, hence the number in the suffix.
  EXPECT_EQ(e.message(), "File o directory non esistente (os error 2)");
}

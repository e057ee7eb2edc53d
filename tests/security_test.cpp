// Password protection, checked with qpdf's own view of the written file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/bindings.h"
#include "engine/handles.h"
#include "src/pdf/document/security.h"
#include "tests/pdf_fixtures.h"

using kavro_desktop_lib::pdf::security::encrypt_pdf;
using kavro_test::run_command;

namespace {

// Returns what qpdf prints and drops its exit code. When qpdf cannot open the file, the text lacks
// the phrase a caller searches for, so the caller's expectation fails and prints the text where it
// streams it.
std::string show_encryption(const std::string& path, const std::string& password) {
  return run_command({"qpdf", "--show-encryption", "--password=" + password, path}).out;
}

// Passes only on exit code 0. qpdf --check exits with other codes for errors and for warnings, so
// a true result says that the password fits and that the file's structure raised no complaint.
bool opens_with(const std::string& path, const std::string& password) {
  return run_command({"qpdf", "--check", "--password=" + password, path}).exit_code == 0;
}

// "%PDF-1.7" is exactly 8 bytes, so the result compares directly with a version line.
std::string header(const std::string& path) { return kavro_test::read_bytes(path).substr(0, 8); }

}  // namespace

TEST(Security, ProtectsWithRevisionSixAndTheFixedPermissions) {
  kavro_test::TempDir dir;
  std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  // The title is the marker for the search further down: it is the readable string that has to
  // vanish from the bytes once strings are encrypted.
  kavro_test::write_pdf(in, {.pages = 2, .title = "Riservato"});
  ASSERT_TRUE(encrypt_pdf(in, "utente", "padrone", out).ok());
  std::string info = show_encryption(out, "utente");
  EXPECT_NE(info.find("R = 6"), std::string::npos) << info;
  // As 32 bits, -1340 is 0xFFFFFAC4. Its low part 0xAC4 = 2048 + 512 + 128 + 64 + 4 sets bit 12
  // (high resolution print), bit 10 (accessibility), the reserved bits 8 and 7, and bit 3 (print).
  // Bits 4, 5, 6, 9 and 11 are clear, which denies modifying, extracting, annotating, filling
  // forms and assembling. The lines below check the same set in qpdf's words.
  EXPECT_NE(info.find("P = -1340"), std::string::npos) << info;
  for (const char* line : {"extract for accessibility: allowed", "extract for any purpose: not allowed",
                           "print low resolution: allowed", "print high resolution: allowed",
                           "modify document assembly: not allowed", "modify forms: not allowed",
                           "modify annotations: not allowed", "modify other: not allowed",
                           "stream encryption method: AESv3", "string encryption method: AESv3"})
    EXPECT_NE(info.find(line), std::string::npos) << line;
  EXPECT_TRUE(opens_with(out, "utente"));
  EXPECT_TRUE(opens_with(out, "padrone"));
  EXPECT_FALSE(opens_with(out, "sbagliata"));
  // The empty password stands for a reader that supplies none. It has to fail here because the
  // user password is not empty; PasswordEdgeCases covers the opposite case.
  EXPECT_FALSE(opens_with(out, ""));
  EXPECT_EQ(header(out), "%PDF-1.7");
  // Text is no longer readable in the bytes.
  EXPECT_EQ(kavro_test::read_bytes(out).find("Riservato"), std::string::npos);
  // No password is handed over here, so the title must come back empty.
  EXPECT_EQ(kavro_test::pdfinfo_field(out, "Title"), "");
  // PDFium opens it with either password and refuses a wrong one.
  kavro_test::ensure_pdfium_search_dirs();
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  // GTEST_SKIP returns from the test at this point. The qpdf checks stand above it so that they
  // run even where the PDFium library is absent.
  if (!api) GTEST_SKIP() << "PDFium library not found in resources/";
  // One string serves every open below and outlives each document made from it. PDFium's own
  // loading from memory needs its buffer to last as long as the document.
  std::string bytes = kavro_test::read_bytes(out);
  for (const char* pw : {"utente", "padrone"}) {
    auto doc = kavro_pdf_engine::Document::open_memory(*api, bytes, pw);
    // Has to be an ASSERT: value() on the next line is meaningful only after a successful open.
    ASSERT_TRUE(doc.ok()) << pw;
    EXPECT_EQ(doc.value().page_count(), 2);
  }
  EXPECT_FALSE(kavro_pdf_engine::Document::open_memory(*api, bytes, "sbagliata").ok());
  // A null password means none was given, a separate case from the wrong one above; both must be
  // refused.
  EXPECT_FALSE(kavro_pdf_engine::Document::open_memory(*api, bytes, nullptr).ok());
}

TEST(Security, PasswordEdgeCases) {
  kavro_test::TempDir dir;
  std::string in = dir.file("in.pdf");
  kavro_test::write_pdf(in);
  // Empty owner password: the owner password is the user password.
  std::string same = dir.file("same.pdf");
  ASSERT_TRUE(encrypt_pdf(in, "solo", "", same).ok());
  // qpdf prints this phrase when the password it was given matches the owner entry. Finding it for
  // the user's password shows that the empty owner password was replaced and not stored as empty.
  EXPECT_NE(show_encryption(same, "solo").find("Supplied password is owner password"), std::string::npos);
  // Empty user password: opens without one, permissions still apply.
  std::string open = dir.file("open.pdf");
  ASSERT_TRUE(encrypt_pdf(in, "", "padrone", open).ok());
  EXPECT_TRUE(opens_with(open, ""));
  EXPECT_NE(show_encryption(open, "").find("P = -1340"), std::string::npos);
  // open_pdf (PDFium, no password) reads it; the password-protected one it cannot.
  auto info = [](const std::string& p) {
    // Runs the command in a process of its own. The path is pasted into the JSON without escaping,
    // so it must contain no quote or backslash.
    auto r = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "open_pdf", "{\"path\":\"" + p + "\"}"});
    return r.out;
  };
  EXPECT_NE(info(open).find("\"page_count\":1"), std::string::npos) << info(open);
  EXPECT_NE(info(same).find("\"code\":\"password_required\""), std::string::npos) << info(same);
  // An owner-password-only file is protected anew.
  std::string again = dir.file("again.pdf");
  ASSERT_TRUE(encrypt_pdf(open, "nuova", "", again).ok());
  EXPECT_FALSE(opens_with(again, ""));
  EXPECT_TRUE(opens_with(again, "nuova"));
  // A file that needs a password is refused and nothing is written.
  std::string locked = dir.file("locked.pdf"), refused = dir.file("refused.pdf");
  // The qualified name is the fixture's helper, which prepares the locked input. The unqualified
  // encrypt_pdf on the next line is the function under test.
  kavro_test::encrypt_pdf(in, locked);
  auto r = encrypt_pdf(locked, "a", "b", refused);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "Il PDF è già protetto da password");
  EXPECT_EQ(r.error().code(), std::string("pdf"));
  EXPECT_FALSE(std::filesystem::exists(refused));
  // Passwords never appear in an error text.
  auto bad = encrypt_pdf(dir.file("missing.pdf"), "segreto-utente", "segreto-padrone", dir.file("x.pdf"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("Caricamento PDF fallito: ", 0), 0u);
  EXPECT_EQ(bad.error().message().find("segreto"), std::string::npos);
}

TEST(Security, VersionIdAndInPlace) {
  kavro_test::TempDir dir;
  std::string in = dir.file("v14.pdf");
  kavro_test::write_pdf(in);
  std::string bytes = kavro_test::read_bytes(in);
  // Old and new version text are both 8 bytes long, so the cross-reference offsets in the file
  // stay right.
  bytes.replace(0, 8, "%PDF-1.4");
  kavro_test::write_bytes(in, bytes);
  // Input and output are the same path. The local copy in bytes was read before this call, so it
  // still holds the unprotected file and can serve for the 2.0 case below.
  ASSERT_TRUE(encrypt_pdf(in, "u", "o", in).ok());  // in place
  EXPECT_EQ(header(in), "%PDF-1.7");
  EXPECT_TRUE(opens_with(in, "u"));
  // A 2.0 file stays 2.0.
  std::string v20 = dir.file("v20.pdf");
  bytes.replace(0, 8, "%PDF-2.0");
  kavro_test::write_bytes(v20, bytes);
  ASSERT_TRUE(encrypt_pdf(v20, "u", "o", dir.file("v20-out.pdf")).ok());
  EXPECT_EQ(header(dir.file("v20-out.pdf")), "%PDF-2.0");
  // A file without /ID gets one; its first identifier is kept on later saves.
  auto id_of = [](const std::string& p) {
    auto r = run_command({"qpdf", "--password=u", "--show-object=trailer", p});
    return r.out.substr(r.out.find("/ID"), 40);
  };
  EXPECT_NE(id_of(in).find("/ID [ <"), std::string::npos) << id_of(in);
  // No temporary file is left beside the target.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) EXPECT_NE(e.path().extension(), ".kavro_tmp");
}

TEST(Security, AFileWithoutIdGetsOneIdentifierPair) {
  kavro_test::TempDir dir;
  std::string in = dir.file("noid.pdf"), out = dir.file("out.pdf");
  kavro_test::write_pdf(in, {.pages = 1});
  // Blank the /ID out in place (same length: every offset stays right).
  std::string bytes = kavro_test::read_bytes(in);
  // Searches from the end because the trailer stands near the end of the file; an earlier match
  // could lie in other content.
  size_t at = bytes.rfind("/ID [");
  ASSERT_NE(at, std::string::npos);
  // The count runs from "/ID [" through the closing bracket. With "/ID [" at 100 and ']' at 107,
  // 107 + 1 - 100 = 8 bytes become 8 spaces.
  bytes.replace(at, bytes.find(']', at) + 1 - at, bytes.find(']', at) + 1 - at, ' ');
  kavro_test::write_bytes(in, bytes);
  // Checks the edited input first, so a later failure points to encrypt_pdf and not to a file
  // broken by the blanking.
  ASSERT_TRUE(kavro_test::qpdf_check_clean(in));
  ASSERT_TRUE(encrypt_pdf(in, "u", "o", out).ok());
  // Two readers: both halves are one identifier, as for a file just created.
  auto halves = [](const std::string& text) {
    std::vector<std::string> hex;
    // Collects at most two hex strings after "/ID". If "/ID" is absent, the inner find gives npos,
    // the outer one then finds nothing, and the empty result fails the size check below.
    for (size_t i = text.find('<', text.find("/ID")); i != std::string::npos && hex.size() < 2; i = text.find('<', i + 1))
      hex.push_back(text.substr(i + 1, text.find('>', i) - i - 1));
    // The two tools may print hex digits in different case, so both are lowered before comparison.
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (auto& h : hex)
      for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
  };
  auto by_qpdf = halves(run_command({"qpdf", "--password=u", "--show-object=trailer", out}).out);
  auto by_mutool = halves(run_command({"mutool", "show", "-p", "u", out, "trailer"}).out);
  ASSERT_EQ(by_qpdf.size(), 2u);
  // 32 hex digits are 16 bytes.
  EXPECT_EQ(by_qpdf[0].size(), 32u);
  EXPECT_EQ(by_qpdf[0], by_qpdf[1]);
  EXPECT_EQ(by_mutool, by_qpdf);
  EXPECT_TRUE(opens_with(out, "u"));
  auto info = run_command({"pdfinfo", "-upw", "u", out});
  EXPECT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("Pages:"), std::string::npos) << info.out;
}

TEST(Security, CommandThroughKavroInvoke) {
  kavro_test::TempDir dir;
  std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  kavro_test::write_pdf(in);
  // Both runs share one output path. In the second, args(out) makes the protected file input and
  // output at once, and it must be refused.
  auto args = [&](const std::string& path) {
    return "{\"path\":\"" + path + "\",\"userPassword\":\"utente-segreto\",\"ownerPassword\":\"padrone-segreto\","
           "\"outputPath\":\"" + out + "\"}";
  };
  auto ok = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "encrypt_pdf", args(in)});
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out.substr(0, 4), "null");
  EXPECT_TRUE(opens_with(out, "utente-segreto"));
  auto refused = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "encrypt_pdf", args(out)});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("Il PDF \u00e8 gi\u00e0 protetto da password"), std::string::npos) << refused.out;
  for (const auto* r : {&ok, &refused}) {
    EXPECT_EQ(r->out.find("segreto"), std::string::npos);
    EXPECT_EQ(r->err.find("segreto"), std::string::npos);
  }
}

namespace {

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each outside reader's verdict on opening `path` with `password`.
struct Opened {
  bool qpdf, mutool, pyhanko;
};
// The pyHanko script exits with 1 on a FAILED decrypt status or on any exception, so a file it
// cannot parse counts as not opened. The results are listed in the field order of Opened.
Opened readers_open(const std::string& path, const std::string& password) {
  const char* pyhanko =
      "import sys\n"
      "from pyhanko.pdf_utils.reader import PdfFileReader\n"
      "try:\n"
      "    r = PdfFileReader(open(sys.argv[1], 'rb'))\n"
      "    sys.exit(0 if r.decrypt(sys.argv[2]).status.name != 'FAILED' else 1)\n"
      "except Exception:\n"
      "    sys.exit(1)\n";
  return {opens_with(path, password), run_command({"mutool", "info", "-p", password, path}).exit_code == 0,
          run_command({"python3", "-c", pyhanko, path, password}).exit_code == 0};
}

}  // namespace

// AES-256 passwords are prepared as the standard says: every reader opens
// the file with what was typed, whatever its length or script; a password
// that readers would not all read alike is refused before anything is
// written, by encrypt_pdf and by the batch's password job.
TEST(Security, PasswordsOfEveryLengthAndScriptOpenInEveryReader) {
  kavro_test::TempDir dir;
  std::string in = dir.file("in.pdf");
  kavro_test::write_pdf(in, {.pages = 1});
  kavro_test::ensure_pdfium_search_dirs();
  // May be null. This test then goes on without the PDFium check, since the other readers still
  // give a verdict.
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  struct Case {
    const char* name;
    std::string password;
    bool refused = false;
  };
  // Revision 6 uses at most 127 bytes of the UTF-8 password, so the lengths surround that limit:
  // 63 × ä is 126 bytes, while in 64 × ä (128 bytes) the cut falls inside the last letter. The
  // refused entries are ones that SASLprep changes or forbids: it composes the accent, turns the
  // no-break space into a space and the ligature into "fi". The last literal is split so that "1"
  // is not read as part of the hex escape.
  const std::vector<Case> cases = {
      {"ASCII, short", "apri-subito"},
      {"ASCII, 127 bytes", repeat("a", 127)},
      {"ASCII, 128 bytes", repeat("b", 128)},
      {"ASCII, 145 characters", repeat("Kavro-", 24) + "x"},
      {"63 × ä (126 bytes)", repeat("ä", 63)},
      {"64 × ä (128 bytes)", repeat("ä", 64)},
      {"CJK, 180 bytes", repeat("密码保护", 15)},
      {"Cyrillic and Greek", "пароль-κωδικός"},
      {"a combining accent", "cafe\xCC\x81-chiave", true},
      {"a control character", "chiave\x07segreta", true},
      {"a no-break space", "chiave\xC2\xA0segreta", true},
      {"a ligature", "\xEF\xAC\x81nestra", true},
      {"right-to-left mixed with digits", "\xD8\xA7" "1", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // n grows here, so later names in the same round use the next number: the first case writes
    // out0.pdf, then batch1 or owner1.pdf.
    const std::string out = dir.file("out" + std::to_string(n++) + ".pdf");
    auto r = encrypt_pdf(in, c.password, "", out);
    if (c.refused) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message().rfind("La password utente contiene caratteri che i lettori PDF non leggono", 0), 0u)
          << r.error().message();
      EXPECT_FALSE(std::filesystem::exists(out));
      // The batch refuses it before writing any file.
      auto batch = kavro_test::invoke("batch_process", {{"files", {in}}, {"operation", "password"},
                                                        {"outputDir", dir.file("batch" + std::to_string(n))},
                                                        {"params", {{"user_password", c.password}}}});
      EXPECT_FALSE(batch.ok);
      // Equal texts show that the batch reports the same refusal as the direct call.
      EXPECT_EQ(kavro_test::message_of(batch), r.error().message());
      EXPECT_FALSE(std::filesystem::exists(dir.file("batch" + std::to_string(n) + "/in_protetto.pdf")));
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    Opened typed = readers_open(out, c.password);
    EXPECT_TRUE(typed.qpdf);
    EXPECT_TRUE(typed.mutool);
    EXPECT_TRUE(typed.pyhanko);
    EXPECT_FALSE(opens_with(out, "sbagliata"));
    if (api) {
      auto doc = kavro_pdf_engine::Document::open_memory(*api, kavro_test::read_bytes(out), c.password.c_str());
      EXPECT_TRUE(doc.ok()) << "PDFium";
    }
    // The same password as owner password of a file anyone may open.
    const std::string owner_only = dir.file("owner" + std::to_string(n) + ".pdf");
    ASSERT_TRUE(encrypt_pdf(in, "", c.password, owner_only).ok());
    EXPECT_NE(show_encryption(owner_only, c.password).find("Supplied password is owner password"), std::string::npos);
    auto opened = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "open_pdf", "{\"path\":\"" + owner_only + "\"}"});
    EXPECT_NE(opened.out.find("\"page_count\":1"), std::string::npos) << opened.out;
  }
  // The batch's job protects with the same preparation.
  const std::string long_password = repeat("ä", 64) + "-fine";
  auto batch = kavro_test::invoke("batch_process", {{"files", {in}}, {"operation", "password"},
                                                    {"outputDir", dir.file("batch-long")},
                                                    {"params", {{"user_password", long_password}}}});
  ASSERT_TRUE(batch.ok) << batch.value.dump();
  Opened typed = readers_open(batch.value.at(0).get<std::string>(), long_password);
  EXPECT_TRUE(typed.qpdf && typed.mutool && typed.pyhanko);
  // A refused owner password is named as such.
  auto owner = encrypt_pdf(in, "utente", "chiave\x07", dir.file("never.pdf"));
  ASSERT_FALSE(owner.ok());
  EXPECT_EQ(owner.error().message().rfind("La password del proprietario", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.pdf")));
}

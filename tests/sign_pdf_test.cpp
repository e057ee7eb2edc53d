// Signing and verifying PDF files end to end, judged by our own verifier
// and by validators nobody here wrote: pdfsig (poppler + NSS), pyHanko and
// openssl cms.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/cms/root_index.h"
#include "src/pdf/document/file_windows.h"
#include "src/pdf/signing/sign.h"
#include "tests/pdf_fixtures.h"
#include "tests/sign_fixtures.h"

using namespace kavro_desktop_lib;
using namespace kavro_desktop_lib::pdf::sign;
using namespace sign_test;
using kavro_test::run_command;
using nlohmann::json;

namespace {

// Trust roots for the verifier: the test CA only.
class TestRoots {
 public:
  // Both variables are saved before either is changed. SSL_CERT_DIR is unset as well, or a folder
  // named there could add roots beside the test CA. The environment belongs to the whole process,
  // so child programs started while the object lives inherit the same roots.
  TestRoots() {
    save("SSL_CERT_FILE", file_);
    save("SSL_CERT_DIR", dir_);
    setenv("SSL_CERT_FILE", ca().cert_pem.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
  ~TestRoots() {
    restore("SSL_CERT_FILE", file_);
    restore("SSL_CERT_DIR", dir_);
  }

 private:
  static void save(const char* k, std::optional<std::string>& v) {
    if (const char* e = std::getenv(k)) v = e;
  }
  // An empty optional means the variable was not set before; it is then unset again, which is not
  // the same as setting it to an empty string. Because of this the objects can be nested: the
  // inner one puts back what the outer one had set.
  static void restore(const char* k, const std::optional<std::string>& v) {
    if (v) setenv(k, v->c_str(), 1);
    else unsetenv(k);
  }
  std::optional<std::string> file_, dir_;
};

SignRequest request(const std::string& in, const std::string& out, const Identity& id) {
  SignRequest r;
  r.path = in;
  r.output_path = out;
  r.certificate_path = id.p12;
  r.certificate_password = kPassword;
  r.sig_x = 0.55;
  r.sig_y = 0.85;
  r.sig_width = 0.4;
  r.sig_height = 0.12;
  return r;
}

// Throws instead of using an assertion, so that it can return the output path and be nested in
// other calls; googletest reports the exception as a failure of the test.
std::string sign_ok(const SignRequest& r) {
  auto info = sign_pdf_x509(r);
  if (!info.ok()) throw std::runtime_error(info.error().display());
  return r.output_path;
}

// The test CA is the trusted root just for the length of this call. A test that needs other roots
// has to call verify_pdf_signature itself.
std::vector<SignatureVerification> verify(const std::string& path) {
  TestRoots roots;
  auto v = verify_pdf_signature(path);
  if (!v.ok()) throw std::runtime_error(v.error().display());
  return v.value();
}

// An NSS database that trusts the test CA and holds the RSA signer's key.
const std::string& nss_db() {
  // Built once per process, in this order: an empty database, the CA marked as trusted, then the
  // signer's key and certificate. The commands go through the shell, whose '' passes the
  // database's empty password as an argument of its own.
  static std::string db = [] {
    std::string d = dir() + "/nss";
    run("mkdir -p " + d);
    run("certutil -N -d sql:" + d + " --empty-password");
    run("certutil -A -n ca -t CT,C,C -i " + ca().cert_pem + " -d sql:" + d);
    run("pk12util -i " + rsa().p12 + " -d sql:" + d + " -W " + kPassword + " -K ''");
    return "sql:" + d;
  }();
  return db;
}

std::string pdfsig(const std::string& path) {
  return run_command({"pdfsig", "-nssdir", nss_db(), path}).out;
}

// The tests share one folder, so a name used twice replaces the earlier file.
std::string new_pdf(const std::string& name, kavro_test::PdfShape shape = {}) {
  std::string path = dir() + "/" + name;
  kavro_test::write_pdf(path, shape);
  return path;
}

// pyHanko's verdict on files, asked once for all of them: a Python start
// with pyHanko's imports is most of the cost of one check.
class PyHankoChecks {
 public:
  void add(const std::string& file) { files_.push_back(file); }
  // Every file added so far validates; none is pending afterwards.
  void expect_all_valid() {
    // The list is emptied before anything can return, so a second call, or the destructor after an
    // explicit one, does not check the same files again. Without pyHanko the files are dropped
    // unchecked, which is why tests that depend on its verdict end with a skip message.
    std::vector<std::string> files = std::exchange(files_, {});
    if (files.empty() || !pyhanko_judges()) return;
    std::vector<std::string> argv = {"python3", KAVRO_SOURCE_DIR "/tests/sign_pyhanko_check.py", ca().cert_pem};
    argv.insert(argv.end(), files.begin(), files.end());
    auto ph = run_command(argv);
    EXPECT_EQ(ph.exit_code, 0) << ph.out << ph.err;
    // The exit code alone would not show a file the script passed over, so each file must also
    // have its own "valid" line.
    for (const auto& f : files) EXPECT_NE(ph.out.find(f + ": valid\n"), std::string::npos) << f << "\n" << ph.out << ph.err;
  }
  // A failed ASSERT leaves a test early; the files added up to then are still judged here.
  ~PyHankoChecks() { expect_all_valid(); }

 private:
  std::vector<std::string> files_;
};

// The check runs when `one` goes out of scope at the closing brace.
void expect_pyhanko_validates(const std::string& file) {
  PyHankoChecks one;
  one.add(file);
}

// `out` is `before` with a revision appended, and each of its `count`
// signatures still verifies: ours, pdfsig and pyHanko (where installed),
// the last at once or, given `pyhanko`, when that checks its files.
void expect_appended_and_still_signed(const std::string& out, const std::string& before, size_t count,
                                      PyHankoChecks* pyhanko = nullptr) {
  // A failed ASSERT in this helper returns from the helper alone; the calling test goes on.
  std::string after = read(out);
  // Appended: every earlier byte stays where it was.
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  std::string report;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(out, &report)) << report;
  auto recs = verify(out);
  ASSERT_EQ(recs.size(), count);
  for (const auto& r : recs) {
    EXPECT_EQ(r.integrity, "intact");
    // Not even the last signature may claim the whole file, since the appended revision lies
    // behind it. A true value here would mean that the trailing bytes went unnoticed.
    EXPECT_FALSE(r.coverage->covers_whole_document);
  }
  if (pdfsig_judges()) {
    std::string r = pdfsig(out);
    size_t valid = 0;
    // pdfsig prints this sentence once for a signature it accepts, so the number of occurrences
    // must equal the number of signatures.
    for (size_t at = r.find("Signature is Valid."); at != std::string::npos; at = r.find("Signature is Valid.", at + 1))
      ++valid;
    EXPECT_EQ(valid, count) << r;
  }
  // Given a collector, the file is queued and must stay on disk unchanged until the collector
  // runs, which can be at the end of the test.
  if (pyhanko)
    pyhanko->add(out);
  else
    expect_pyhanko_validates(out);
}

// pyHanko's verdict on each signature of `path`, in file order.
std::vector<json> pyhanko_report(const std::string& path) {
  auto r = run_command({"python3", KAVRO_SOURCE_DIR "/tests/sign_pyhanko_certify.py", "report", path, ca().cert_pem});
  // An unreadable file throws with the script's output, so a caller does not mistake it for a file
  // without signatures.
  if (r.exit_code != 0) throw std::runtime_error("pyHanko could not read " + path + ": " + r.out + r.err);
  std::vector<json> out;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// `in` certified by pyHanko with the DocMDP permission `level`.
std::string certified(const std::string& in, int level, const std::string& out) {
  // The script signs with the RSA identity's PEM files, not its PKCS#12. The level is passed on as
  // text and comes back in the verifier's certification_level.
  auto r = run_command({"python3", KAVRO_SOURCE_DIR "/tests/sign_pyhanko_certify.py", "certify", in, out, rsa().key_pem,
                        rsa().cert_pem, ca().cert_pem, std::to_string(level)});
  if (r.exit_code != 0) throw std::runtime_error("pyHanko could not certify " + in + ": " + r.out + r.err);
  return out;
}

// Nothing of a dropped signature shows: no widget of an unsigned signature
// field draws anything (qpdf reads the widgets), and the pages' text with
// their annotations has no box line but those of `boxes_left` signatures
// still there (MuPDF draws a place to sign of its own on an empty field).
// `boxes` Kavro signature boxes show in the pages' text, as poppler and
// MuPDF read it with the annotations.
void expect_box_lines(const std::string& path, size_t boxes) {
  std::vector<std::string> texts{kavro_test::pdftotext(path)};
  if (have("mutool")) texts.push_back(run_command({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path}).out);
  for (const auto& text : texts)
    for (const char* line : {"Firmato da", "Data firma"}) {
      // A drawn box has one line of each kind, so both counts must equal the number of boxes.
      // Counting in both directions catches a box left over as well as one that vanished.
      size_t n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      EXPECT_EQ(n, boxes) << line << " in " << path << ":\n" << text;
    }
}

void expect_no_signature_boxes(const std::string& path, size_t boxes_left = 0) {
  QPDF q;
  q.processFile(path.c_str());
  for (auto& page : QPDFPageDocumentHelper(q).getAllPages()) {
    QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
    if (!annots.isArray()) continue;
    for (QPDFObjectHandle a : annots.aitems()) {
      // /FT can be inherited: a widget without it takes the type from a node further up its
      // /Parent chain, so the walk stops at the first node that has one. /V is then looked for on
      // that same node.
      QPDFObjectHandle field = a;
      while (!field.hasKey("/FT") && field.getKey("/Parent").isDictionary()) field = field.getKey("/Parent");
      if (!field.getKey("/FT").isNameAndEquals("/Sig") || field.hasKey("/V")) continue;
      QPDFObjectHandle n = a.getKey("/AP").getKey("/N");
      // A widget with no appearance at all passes, since a missing key is not a stream. One that
      // has an appearance must decode to zero bytes, as leftover drawing operators would still
      // show the old box.
      if (n.isStream()) EXPECT_EQ(n.getStreamData(qpdf_dl_all)->getSize(), 0u) << path;
    }
  }
  expect_box_lines(path, boxes_left);
}

// Every field of `path` has a name of its own (qpdf's form helper reads
// the fully qualified names).
void expect_unique_field_names(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  std::set<std::string> names;
  for (auto& f : QPDFAcroFormDocumentHelper(q).getFormFields()) {
    std::string name = f.getFullyQualifiedName();
    EXPECT_TRUE(names.insert(name).second) << "field " << name << " twice in " << path;
  }
}

}  // namespace

TEST(SignPdf, EveryKeyTypeSignsAndOutsideValidatorsAgree) {
  // Asked up front because the answers are needed twice: in the loop and for the skip messages at
  // the end.
  bool have_pdfsig = pdfsig_judges();
  bool have_pyhanko = pyhanko_judges();
  std::string in = new_pdf("plain.pdf", {.width = 595, .height = 842});
  PyHankoChecks pyhanko;
  for (const Identity* id : {&rsa(), &pss(), &p256(), &p384()}) {
    SCOPED_TRACE(id->cert_pem);
    std::string out = sign_ok(request(in, dir() + "/signed-" + std::to_string(id - &rsa()) + std::to_string(rand()) + ".pdf", *id));
    std::string report;
    EXPECT_TRUE(kavro_test::qpdf_check_clean(out, &report)) << report;
    auto recs = verify(out);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].integrity, "intact");
    // When the chain is not accepted, the message names the reason the verifier gave, if there is
    // one.
    EXPECT_TRUE(recs[0].trust_chain_verified) << (recs[0].trust_failure ? cms::chain_failure_text(*recs[0].trust_failure) : "");
    EXPECT_TRUE(recs[0].coverage->covers_whole_document);
    EXPECT_EQ(recs[0].sub_filter, "adbe.pkcs7.detached");
    // openssl cms accepts the blob over the covered bytes.
    std::string bytes = read(out);
    // The blob is what stands in the gap between the two covered parts; the parts joined together
    // are the detached content it signs. Writing both to disk lets openssl judge the signature
    // without any knowledge of PDF.
    auto blob = extract_contents_blob(bytes, recs[0].byte_range).value();
    auto parts = extract_covered_bytes(bytes, recs[0].byte_range).value();
    write(out + ".p7s", blob);
    write(out + ".content", std::string(parts[0]) + std::string(parts[1]));
    // -purpose any lifts the S/MIME purpose check that openssl cms makes by default; the chain up
    // to the test CA is still verified.
    EXPECT_EQ(run("openssl cms -verify -binary -inform DER -in " + out + ".p7s -content " + out + ".content -CAfile " +
                  ca().cert_pem + " -purpose any -out /dev/null"), 0);
    // poppler's NSS back end does not verify RSASSA-PSS SignerInfos (OpenSSL
    // and pyHanko do); the PSS identity is judged by those two.
    if (have_pdfsig && id != &pss()) {
      std::string r = pdfsig(out);
      EXPECT_NE(r.find("Signature is Valid."), std::string::npos) << r;
      EXPECT_NE(r.find("Certificate is Trusted."), std::string::npos) << r;
      EXPECT_NE(r.find("Total document signed"), std::string::npos) << r;
    }
    pyhanko.add(out);
  }
  pyhanko.expect_all_valid();
  // The skips stand at the end so that the checks needing no outside program have run by then.
  // GTEST_SKIP returns at once, so with both programs absent just the first message appears.
  if (!have_pdfsig) GTEST_SKIP() << "pdfsig/certutil not installed, or the sanitized run: poppler check not run";
  if (!have_pyhanko) GTEST_SKIP() << "pyHanko not installed (scripts/test-requirements.txt), or the sanitized run: pyHanko check not run";
}

TEST(SignPdf, AFlattenedRedactionRewritesASignedFileWhole) {
  // An earlier revision would still hold what the redaction removes.
  std::string in = new_pdf("redact-signed.pdf", {.width = 595, .height = 842, .uncompressed_content = true});
  std::string out = sign_ok(request(in, dir() + "/redact-signed-out.pdf", rsa()));
  std::string before = read(out);
  // The content stream is not compressed, so the words can be found in the raw bytes. Finding them
  // before the redaction gives the search afterwards its meaning.
  ASSERT_NE(before.find("alpha beta gamma"), std::string::npos);
  // "alpha beta gamma" stands at (72, 680) on a 842-point page.
  nlohmann::json cut = {{"type", "redact"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.17}, {"width", 0.4},
                        {"height", 0.03}, {"color", "#000000"}};
  auto f = kavro_test::invoke("flatten_annotations", {{"path", out}, {"annotations", {cut}}});
  ASSERT_TRUE(f.ok) << f.value.dump();
  std::string after = read(out);
  // The two files may differ in length, so they are compared over the shorter one. Equal bytes up
  // to there would mean the old revision is still in place with the change behind it.
  EXPECT_NE(after.compare(0, std::min(after.size(), before.size()), before.substr(0, std::min(after.size(), before.size()))), 0);
  EXPECT_EQ(after.find("alpha beta gamma"), std::string::npos);
  // The raw search above would miss words in a compressed stream, so a text extractor has to find
  // nothing either.
  EXPECT_EQ(kavro_test::pdftotext(out, 1).find("alpha"), std::string::npos);
}

TEST(SignPdf, SigningTwiceKeepsTheFirstSignatureAndRaisesSize) {
  struct Layout {
    const char* name;
    kavro_test::PdfShape shape;
  } layouts[] = {{"classic table", {.pages = 2}},
                 {"cross-reference stream", {.pages = 2, .object_streams = true}},
                 {"linearized", {.pages = 2, .linearize = true}}};
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    std::string in = new_pdf(std::string("twice-") + layout.name + ".pdf", layout.shape);
    std::string once = sign_ok(request(in, in + ".1.pdf", rsa()));
    SignRequest second = request(once, once + ".2.pdf", rsa());
    // Pages count from zero, so 1 puts the second signature on the second page.
    second.sig_page = 1;
    std::string twice = sign_ok(second);
    std::string b1 = read(once), b2 = read(twice);
    ASSERT_EQ(b2.compare(0, b1.size(), b1), 0) << "the first revision must stay byte for byte";
    auto recs = verify(twice);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].integrity, "intact");
    EXPECT_EQ(recs[1].integrity, "intact");
    EXPECT_FALSE(recs[0].coverage->covers_whole_document);
    // What the first signature leaves uncovered is exactly what the second signing added. If the
    // output is 60000 bytes and the first revision 40000, the expected value is 20000.
    EXPECT_EQ(recs[0].coverage->unsigned_trailing_bytes, b2.size() - b1.size());
    EXPECT_TRUE(recs[1].coverage->covers_whole_document);
    EXPECT_NE(b2.find("(Kavro Signature 2)"), std::string::npos);
    std::string report;
    EXPECT_TRUE(kavro_test::qpdf_check_clean(twice, &report)) << report;
    // /Size of the last section exceeds every object number in the file.
    std::smatch m;
    // Cutting off the first revision makes the search find the /Size of the appended section; the
    // earlier revision has one of its own. Object numbers are then collected from the whole file,
    // since /Size must exceed the highest number of every revision. Objects inside object streams
    // have no "n 0 obj" text and are not part of this check.
    std::string tail = b2.substr(b1.size());
    ASSERT_TRUE(std::regex_search(tail, m, std::regex("/Size (\\d+)")));
    int size = std::stoi(m[1]);
    std::regex obj("(\\d+) 0 obj");
    for (auto it = std::sregex_iterator(b2.begin(), b2.end(), obj); it != std::sregex_iterator(); ++it)
      EXPECT_LT(std::stoi((*it)[1]), size);
    if (pdfsig_judges()) {
      std::string r = pdfsig(twice);
      // The heading of each signature in pdfsig's report holds one # sign, so two of them mean two
      // signatures were found.
      EXPECT_EQ(std::count(r.begin(), r.end(), '#'), 2) << r;
      size_t valid = 0;
      for (size_t p = 0; (p = r.find("Signature is Valid.", p)) != std::string::npos; ++p) ++valid;
      EXPECT_EQ(valid, 2u) << r;
      // The last signature covers the whole file; the first does not.
      EXPECT_NE(r.rfind("Total document signed"), std::string::npos) << r;
      // The last "Total document signed" must stand after the heading of the second signature;
      // standing before it, the sentence would belong to the first.
      EXPECT_GT(r.rfind("Total document signed"), r.find("Signature #2")) << r;
    }
  }
  if (!pdfsig_judges()) GTEST_SKIP() << "pdfsig not installed, or the sanitized run: poppler check not run";
}

TEST(SignPdf, SignaturesMadeByPdfsigVerifyHere) {
  // Asks for the programs themselves and not for pdfsig_judges(): pdfsig makes the file here and
  // our verifier judges it, so the test is meant to run in the sanitized build too.
  if (!have("pdfsig") || !have("pk12util")) GTEST_SKIP() << "pdfsig/pk12util not installed";
  std::string in = new_pdf("for-pdfsig.pdf");
  std::string out = dir() + "/by-pdfsig.pdf";
  {
    // The nickname is the one NSS gave the certificate on import. If it does not match, the
    // failure message lists the nicknames the database knows. The empty argument after -kpw is the
    // database's empty password.
    auto r = run_command({"pdfsig", "-nssdir", nss_db(), "-add-signature", "-nick", "Mario Rossi (RSA) - Kavro Test", "-kpw",
                          "", "-new-signature-field-name", "Poppler", in, out});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << run_command({"pdfsig", "-nssdir", nss_db(), "-list-nicks"}).out;
    auto recs = verify(out);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].integrity, "intact") << recs[0].detail.value_or("");
    EXPECT_EQ(recs[0].sub_filter, "adbe.pkcs7.detached");
    EXPECT_EQ(recs[0].signer, "Mario Rossi (RSA)");
    EXPECT_TRUE(recs[0].trust_chain_verified);
  }
  auto recs = verify(out);
  // A byte changed inside the signed range breaks it.
  std::string bytes = read(out);
  // The array holds start and length of the first part, so this is the byte in its middle. With a
  // range of [0 1000 ...] it would be byte 500.
  size_t at = static_cast<size_t>(recs[0].byte_range[0] + recs[0].byte_range[1] / 2);
  // Choosing between two letters guarantees a real change whatever the byte was.
  bytes[at] = bytes[at] == 'x' ? 'y' : 'x';
  write(out + ".bad.pdf", bytes);
  auto bad = verify(out + ".bad.pdf");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].integrity, "broken");
  EXPECT_FALSE(bad[0].digest_matches);
  // The certificate itself is unchanged, yet a signature whose digest fails must not be reported
  // with a verified chain.
  EXPECT_FALSE(bad[0].trust_chain_verified);
}

TEST(SignPdf, RefusalsAndErrors) {
  std::string in = new_pdf("refuse.pdf", {.pages = 2});
  struct Case {
    const char* name;
    SignRequest rq;
    std::string kind, code, message;
  };
  SignRequest wrong = request(in, dir() + "/x.pdf", rsa());
  wrong.certificate_password = "sbagliata";
  SignRequest page = request(in, dir() + "/x.pdf", rsa());
  page.sig_page = 2;
  SignRequest missing = request(dir() + "/missing.pdf", dir() + "/x.pdf", rsa());
  // Two things are wrong at once, the input path and the password. The expected answer names the
  // file, which fixes the order of the checks: the input is looked at before the certificate is
  // opened.
  missing.certificate_password = "sbagliata";
  std::string enc = dir() + "/enc.pdf";
  kavro_test::encrypt_pdf(in, enc);
  std::string owner_only = dir() + "/owner-only.pdf";
  // An empty user password lets readers open this file without asking, but it is still encrypted,
  // and signing must refuse it with the same message as the fully protected one.
  ASSERT_EQ(run("qpdf --encrypt '' owner 256 -- " + in + " " + owner_only), 0);
  Case cases[] = {
      {"wrong password", wrong, "pdf", "cert_wrong_password", "Password del certificato errata o file PKCS#12 non leggibile"},
      {"page past the end", page, "invalid_page", "invalid_page", "2"},
      {"missing input first", missing, "file_not_found", "file_not_found", dir() + "/missing.pdf"},
      {"encrypted input", request(enc, dir() + "/x.pdf", rsa()), "pdf", "pdf",
       "Il PDF è protetto da password: rimuovi la protezione prima di firmarlo"},
      {"owner-password-only input", request(owner_only, dir() + "/x.pdf", rsa()), "pdf", "pdf",
       "Il PDF è protetto da password: rimuovi la protezione prima di firmarlo"},
  };
  for (const auto& c : cases) {
    auto r = sign_pdf_x509(c.rq);
    ASSERT_FALSE(r.ok()) << c.name;
    // Kind, code and message are compared separately. For the page past the end the message is
    // just the index asked for: the file has pages 0 and 1, and 2 is refused.
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().code(), c.code) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
    EXPECT_EQ(r.error().message().find(kPassword), std::string::npos);
  }
  // The five cases share this output path, so a file left by one of them would show here.
  EXPECT_FALSE(std::filesystem::exists(dir() + "/x.pdf"));
}

TEST(SignPdf, InPlaceNamesAndLayout) {
  std::string in = new_pdf("inplace.pdf", {.width = 595, .height = 842});
  // Input and output are the same path, so the signed result replaces the file it was read from.
  SignRequest r = request(in, in, p256());
  r.reason = "Approvazione è ok";
  // An empty location is not the same as none: the dictionary gets an empty /Location string,
  // while the visible box leaves out its "Luogo:" line.
  r.location = "";
  std::string before = read(in);
  sign_ok(r);
  std::string after = read(in);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0);
  // Non-ASCII text goes out as UTF-16BE with a byte-order mark.
  EXPECT_NE(after.find("/Reason <FEFF0041007000700072006F00760061007A0069006F006E0065002000E80020006F006B>"), std::string::npos);
  EXPECT_NE(after.find("/Location ()"), std::string::npos);
  // The corners are the fractions from request() on a 595 x 842 page. The appearance's own box
  // starts at zero and has the size of the rectangle: 565.25 - 327.25 = 238 by 126.3 - 25.26 =
  // 101.04.
  EXPECT_NE(after.find("/Rect [327.25 25.26 565.25 126.3]"), std::string::npos);
  EXPECT_NE(after.find("/BBox [0 0 238 101.04]"), std::string::npos);
  EXPECT_NE(after.find("/KavroSigF1 10 Tf"), std::string::npos);
  // The drawn text holds è as the single byte E8 of the font's encoding, unlike the same reason in
  // the dictionary, which is UTF-16.
  EXPECT_NE(after.find("(Motivo: Approvazione \xe8 ok) Tj"), std::string::npos);
  EXPECT_EQ(after.find("Luogo:"), std::string::npos);
  EXPECT_NE(after.find("/SigFlags 3"), std::string::npos);
  EXPECT_NE(after.find("/ContactInfo (Kavro by Mervane)"), std::string::npos);
  auto recs = verify(in);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].integrity, "intact");
  // No temporary file is left beside the target.
  for (const auto& e : std::filesystem::directory_iterator(dir()))
    EXPECT_EQ(e.path().extension(), e.path().extension() == ".kavro_tmp" ? ".never" : e.path().extension()) << e.path();
}

// The time is written in three places in three ways. Reading the clock separately for them could
// give neighbouring seconds, so they must come from one value.
TEST(SignPdf, OneSigningTimeInDictionaryBoxAndSignedAttributes) {
  std::string in = new_pdf("when.pdf", {.width = 595, .height = 842});
  std::string out = dir() + "/when-signed.pdf";
  sign_ok(request(in, out, rsa()));
  std::string bytes = read(out);
  // /M (D:YYYYMMDDHHMMSSZ) -> "YYYY-MM-DD HH:MM:SS"
  size_t m = bytes.find("/M (D:");
  ASSERT_NE(m, std::string::npos);
  // The six characters of "/M (D:" are skipped and the 14 digits taken. 20300131094500 becomes
  // "2030-01-31 09:45:00" below.
  std::string d = bytes.substr(m + 6, 14);
  std::string from_m = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + d.substr(8, 2) + ":" +
                       d.substr(10, 2) + ":" + d.substr(12, 2);
  size_t line = bytes.find("(Data firma: ");
  ASSERT_NE(line, std::string::npos);
  // "(Data firma: " is 13 characters long; the 23 that follow are the 19 of the time and " UTC".
  EXPECT_EQ(bytes.substr(line + 13, 23), from_m + " UTC");
  auto recs = verify(out);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].signing_time, from_m);
}

TEST(SignPdf, AFileQpdfMustRepairIsWrittenAnewAndSigned) {
  std::string in = new_pdf("damaged-src.pdf");
  std::string damaged = dir() + "/damaged.pdf";
  // The cross-reference table now points to wrong places, so no revision can be built on it. The
  // output is therefore checked as a file of its own, not compared with the start of the input.
  kavro_test::damage_xref_offsets(in, damaged);
  std::string out = sign_ok(request(damaged, dir() + "/damaged-signed.pdf", rsa()));
  std::string report;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(out, &report)) << report;
  auto recs = verify(out);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].integrity, "intact");
}

TEST(SignPdf, AFileOnlyPdfiumCanReadIsRepairedAndSigned) {
  kavro_test::ensure_pdfium_search_dirs();
  std::string in = new_pdf("beyond-src.pdf", {.object_streams = true});
  std::string damaged = dir() + "/beyond.pdf";
  kavro_test::damage_beyond_qpdf(in, damaged);
  auto r = sign_pdf_x509(request(damaged, dir() + "/beyond-signed.pdf", rsa()));
  // Without the library the call fails for a reason that says nothing about repair. Just this
  // message leads to a skip; any other error fails the assertion below.
  if (!r.ok() && r.error().message().find("pdfium bindings unavailable") != std::string::npos)
    GTEST_SKIP() << "PDFium library not found in resources/";
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto recs = verify(dir() + "/beyond-signed.pdf");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].integrity, "intact");
}

// The font size follows the height of the box: 20 points give size 5, 50 give 7.5 and 101.04 give
// 10, which is the size expected in the in-place test as well.
TEST(SignPdf, AppearanceFontSizes) {
  struct Case {
    float h;
    const char* tf;
  } cases[] = {{20, "/KavroSigF1 5 Tf"}, {50, "/KavroSigF1 7.5 Tf"}, {101.04f, "/KavroSigF1 10 Tf"}};
  for (const auto& c : cases) EXPECT_NE(appearance_content({"a"}, 100, c.h).find(c.tf), std::string::npos) << c.h;
  // The empty line is dropped instead of leaving a gap, so three entries give two Tj operators.
  // Brackets and backslashes are special in a PDF string and must come out escaped.
  std::string two = appearance_content({"Uno (a\\b)", "", "Tre"}, 100, 50);
  EXPECT_NE(two.find("(Uno \\(a\\\\b\\)) Tj\nT*\n(Tre) Tj\nT*\nET\nQ"), std::string::npos) << two;
}

TEST(SignPdf, PlaceholderArithmetic) {
  // The big numbers reserve room: patching must not change the length, or the offsets being
  // written would no longer be true. Here 34 characters stand between the brackets, "0 10000 26386
  // 3614" needs 18, and 16 blanks fill the rest.
  std::string b = "/ByteRange [0 2000000000 2000000000 2000000000]";
  // The function answers an error text or nothing, so false means that the patch succeeded.
  EXPECT_FALSE(patch_byte_range_from(b, 0, {0, 10000, 26386, 3614}));
  EXPECT_EQ(b, "/ByteRange [0 10000 26386 3614" + std::string(16, ' ') + "]");
  std::string small = "/ByteRange [0 1]";
  // With brackets the real array takes 18 + 2 = 20 bytes, while "[0 1]" leaves 5. Refusing is the
  // only way out, as a longer array would move the bytes behind it.
  EXPECT_EQ(patch_byte_range_from(small, 0, {0, 10000, 26386, 3614}),
            "ByteRange reale (20 byte) eccede lo spazio riservato (5 byte)");
  EXPECT_EQ(patch_byte_range_from(small, 99, {0, 0, 0, 0}), "Offset /ByteRange fuori dal file");
  std::string none = "nothing";
  EXPECT_EQ(patch_byte_range_from(none, 0, {0, 0, 0, 0}), "Placeholder /ByteRange non trovato nel PDF");
  // Three entries to tell apart: a reference, a string of the right length holding other digits,
  // and four zeros after a line break. The third is the placeholder; its "<" stands six characters
  // before the end. Asking for six zeros finds nothing.
  std::string contents = "/Contents 4 0 R /Contents <abcd> /Contents\n<0000>";
  EXPECT_EQ(find_sig_contents_placeholder(contents, 4), contents.size() - 6);
  EXPECT_FALSE(find_sig_contents_placeholder(contents, 6));
  for (const Identity* id : {&rsa(), &p256(), &p384()}) {
    auto identity = cms::SigningIdentity::from_pkcs12(read(id->p12), kPassword);
    size_t e = cms::signed_size_estimate(identity.value()).value();
    // The room is one and a half times the estimate, rounded up to a multiple of 512. An estimate
    // of 3000 gives 4500, and the next multiple is 4608. The last two checks hold the result
    // between the unrounded value and less than one step above it.
    size_t n = signature_placeholder_len(identity.value()).value();
    EXPECT_EQ(n % 512, 0u);
    EXPECT_GE(n, e + e / 2);
    EXPECT_LT(n, e + e / 2 + 512);
  }
}

TEST(VerifyPdf, ByteScanRules) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t records;
  } cases[] = {
      {"short", "/ByteRa", 0},
      {"none", "%PDF-1.7 no signature here at all", 0},
      {"five numbers", "/ByteRange [0 1 2 3 4]", 0},
      {"fraction", "/ByteRange [0 1.5 2 3]", 0},
      {"reference", "/ByteRange 5 0 R", 0},
      {"signs glued", "/ByteRange[0 100-5 6]", 1},
      {"longer key", "/ByteRangeX [0 1 2 3]", 0},
  };
  // The array must hold exactly four whole numbers directly after the key: five numbers, a
  // fraction, a reference or a longer key give no record, and neither does a text that ends inside
  // the key.
  for (const auto& c : cases) EXPECT_EQ(find_byte_range_arrays(c.bytes).size(), c.records) << c.name;
  auto glued = find_byte_range_arrays("xx/ByteRange[0 100-5 6]");
  ASSERT_EQ(glued.size(), 1u);
  EXPECT_EQ(glued[0].offset, 2u);
  // The minus sign starts a new number even without a blank, so "100-5" reads as 100 and -5.
  // Negative values are recorded here and refused later, when the coverage is worked out.
  EXPECT_EQ(glued[0].values, (std::array<int64_t, 4>{0, 100, -5, 6}));

  // The second argument is a position in the signature's dictionary, and the search goes both ways
  // from it. It must not cross an endobj, or the signature would be given the /SubFilter of a
  // neighbouring object; the two nullopt cases stand for the two directions.
  EXPECT_EQ(find_sub_filter("<< /SubFilter /adbe.pkcs7.sha1 /ByteRange", 30), "adbe.pkcs7.sha1");
  EXPECT_EQ(find_sub_filter("/SubFilter /x endobj << /ByteRange", 21), std::nullopt);
  EXPECT_EQ(find_sub_filter("<< /ByteRange [0 1 2 3] /SubFilter /adbe.pkcs7.detached >>", 3), "adbe.pkcs7.detached");
  EXPECT_EQ(find_sub_filter("<< /ByteRange [0 1 2 3] >> endobj 9 0 obj << /SubFilter /x >>", 3), std::nullopt);
  // Blanks between digits are skipped and a last odd digit is completed with a zero, so "30 8"
  // gives the bytes 30 and 80.
  EXPECT_EQ(decode_pdf_hex("30 8").value(), std::string("\x30\x80", 2));
  EXPECT_FALSE(decode_pdf_hex("3g").ok());
  EXPECT_EQ(der_total_len(std::string("\x30\x82\x01\x00", 4)), 260u);
  EXPECT_FALSE(der_total_len(std::string("\x30\x80", 2)));

  struct Bad {
    std::array<int64_t, 4> v;
    uint64_t size;
    std::string detail;
  } bad[] = {
      {{0, -1, 2, 3}, 10, "Array /ByteRange con valori negativi"},
      {{INT64_MAX, 1, 0, 0}, 10, "Array /ByteRange in overflow"},
      {{0, 5, 4, 1}, 10, "Le due parti del /ByteRange si sovrappongono"},
      {{0, 2000000000, 2000000000, 2000000000}, 10, "Il /ByteRange dichiara 4000000000 byte ma il file ne contiene 10"},
  };
  // The four numbers are two pairs of start and length. In {0, 5, 4, 1} the first part ends at 5
  // but the second begins at 4, so they overlap. INT64_MAX + 1 must be noticed before it is
  // computed. The last row is the unpatched placeholder, ending at 2000000000 + 2000000000.
  for (const auto& c : bad) EXPECT_EQ(byte_range_coverage(c.v, c.size).error().message(), c.detail);
  // The second part starts where the first ends, at 5, so there is no gap in which a blob could
  // stand.
  EXPECT_EQ(extract_contents_blob("0123456789", {0, 5, 5, 5}).error().message(),
            "Il /ByteRange non lascia spazio per il blob /Contents");
}

// The file is read in windows: a signature whose key lies before, across or
// just after the edge between two is found and judged as from the whole
// file in memory.
TEST(VerifyPdf, ASignatureAtTheEdgeOfAReadingWindowIsJudgedAsInMemory) {
  // Held for the whole test, because the in-memory check reads the root store directly. verify()
  // nests a second object inside it and puts these same settings back.
  TestRoots roots;
  const int64_t edge = static_cast<int64_t>(kavro_desktop_lib::pdf::file_windows::kWindowBytes);
  auto signed_with_pad = [&](int64_t pad, const std::string& name) {
    kavro_test::PdfShape shape;
    shape.uncompressed_content = true;
    // The padding is a comment line in the page content, so nothing new is drawn, and with
    // uncompressed content one more padding byte is one more byte in the file.
    shape.extra_content = "%" + std::string(static_cast<size_t>(pad), 'k') + "\n";
    return sign_ok(request(new_pdf(name + ".pdf", shape), dir() + "/" + name + "-signed.pdf", rsa()));
  };
  // The padding moves the signature's key by as much as it grows.
  const int64_t first_pad = edge - 64 * 1024;
  // The key's place is not known in advance, so one file is signed to measure it. If its key lies
  // 50000 bytes short of the edge, 50000 more bytes of padding bring it exactly there.
  auto probe = find_byte_range_arrays(kavro_test::read_bytes(signed_with_pad(first_pad, "edge-probe")));
  ASSERT_EQ(probe.size(), 1u);
  const int64_t to_edge = edge - static_cast<int64_t>(probe[0].offset);
  // At -40 the key lies wholly before the edge, at -5 the edge cuts it in the middle and at -1
  // just its slash is in front; at 0 it begins on the edge and at 3 shortly behind.
  for (int64_t around : {-40, -5, -1, 0, 3}) {  // the key's offset from the edge ("/ByteRange" is 10 bytes)
    SCOPED_TRACE(around);
    // Adding 100 keeps a minus sign out of the file name: -40 gives edge60 and 3 gives edge103.
    const std::string file = signed_with_pad(first_pad + to_edge + around, "edge" + std::to_string(around + 100));
    const std::string bytes = kavro_test::read_bytes(file);
    auto arrays = find_byte_range_arrays(bytes);
    ASSERT_EQ(arrays.size(), 1u);
    // Confirms that the padding put the key where intended; without this the cases could all miss
    // the edge and still pass.
    EXPECT_EQ(static_cast<int64_t>(arrays[0].offset), edge + around);
    auto from_file = verify(file);
    auto in_memory = verify_signatures(bytes, *kavro_desktop_lib::cms::system_root_store(), std::chrono::system_clock::now());
    ASSERT_EQ(from_file.size(), 1u);
    ASSERT_EQ(in_memory.size(), 1u);
    EXPECT_EQ(from_file[0].integrity, "intact");
    EXPECT_EQ(from_file[0].sub_filter, "adbe.pkcs7.detached");
    // The full records are compared, so a difference in any reported field shows, not just in the
    // two checked above.
    EXPECT_EQ(from_file[0].to_json(), in_memory[0].to_json());
  }
}

TEST(VerifyPdf, RecordsForPlaceholdersOtherSubFiltersAndTampering) {
  std::string in = new_pdf("verify-src.pdf");
  std::string signed_pdf = sign_ok(request(in, dir() + "/verify-signed.pdf", rsa()));
  std::string bytes = read(signed_pdf);
  // Another /SubFilter: unverifiable, the signer still shown.
  std::string sha1 = bytes;
  size_t sf = sha1.find("/adbe.pkcs7.detached");
  // The new name is filled up with four blanks to the same 20 characters. Offsets and the
  // placeholder therefore stay true, and the /SubFilter is what the verifier has to stop at.
  sha1.replace(sf, 20, "/adbe.pkcs7.sha1    ");
  write(dir() + "/sha1.pdf", sha1);
  auto recs = verify(dir() + "/sha1.pdf");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].integrity, "unverifiable");
  EXPECT_EQ(recs[0].detail, "Tipo di firma non verificabile in-app (/SubFilter: adbe.pkcs7.sha1)");
  EXPECT_EQ(recs[0].signer, "Mario Rossi (RSA)");
  // A placeholder that was never completed.
  std::string placeholder = "%PDF-1.7\n<< /Type /Sig /ByteRange [0 2000000000 2000000000 2000000000] /Contents <00> >>\n";
  write(dir() + "/placeholder.pdf", placeholder);
  recs = verify(dir() + "/placeholder.pdf");
  ASSERT_EQ(recs.size(), 1u);
  // A range that does not fit the file has no coverage to report, so readers of the record must
  // test for it first.
  EXPECT_FALSE(recs[0].coverage);
  EXPECT_EQ(recs[0].detail, "Il /ByteRange dichiara 4000000000 byte ma il file ne contiene " + std::to_string(placeholder.size()));
  // The JSON record carries all sixteen fields, whether a change can be
  // appended, and the certification's level and state.
  nlohmann::json j = recs[0].to_json();
  EXPECT_EQ(j.size(), 19u);
  EXPECT_TRUE(j["certification_level"].is_null());
  EXPECT_EQ(j["certification_broken"], false);
  EXPECT_TRUE(j["trust_failure"].is_null());
  // Extended by an incremental update after signing: still intact.
  write(dir() + "/appended.pdf", bytes + "\n% appended\n");
  recs = verify(dir() + "/appended.pdf");
  EXPECT_EQ(recs[0].integrity, "intact");
  // A line break, ten characters and a second line break make the 12 bytes behind the signed
  // range.
  EXPECT_EQ(recs[0].coverage->unsigned_trailing_bytes, 12u);
}

TEST(VerifyPdf, CommandsThroughTheDispatcher) {
  // kavro-invoke runs as a process of its own and inherits the two variables, which is how it
  // comes to trust the test CA.
  TestRoots roots;
  std::string in = new_pdf("invoke.pdf");
  std::string out = dir() + "/invoke-signed.pdf";
  nlohmann::json args = {{"path", in}, {"outputPath", out}, {"certificatePath", p384().p12},
                         {"certificatePassword", kPassword}, {"reason", nullptr}, {"sigPage", 0},
                         {"sigX", 0.55}, {"sigY", 0.85}, {"sigWidth", 0.4}, {"sigHeight", 0.12}};
  // Arguments go in as one JSON text and the answer comes back as JSON on standard output, also
  // for an error; the exit code tells success from failure.
  auto s = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "sign_pdf_x509", args.dump()});
  ASSERT_EQ(s.exit_code, 0) << s.out << s.err;
  auto info = nlohmann::json::parse(s.out);
  EXPECT_EQ(info["signer"], "Firmatario P-384");
  EXPECT_EQ(info["issuer"], "Kavro Test CA");
  // The password is among the arguments, so both output streams are searched for it.
  EXPECT_EQ(s.out.find(kPassword), std::string::npos);
  EXPECT_EQ(s.err.find(kPassword), std::string::npos);
  auto v = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "verify_pdf_signature", nlohmann::json{{"path", out}}.dump()});
  ASSERT_EQ(v.exit_code, 0) << v.out;
  auto recs = nlohmann::json::parse(v.out);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["integrity"], "intact");
  // The digest goes with the key: a P-384 signer gives SHA-384.
  EXPECT_EQ(recs[0]["digest_algorithm"], "SHA-384");
  EXPECT_EQ(recs[0]["trust_chain_verified"], true);
  auto c = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "read_certificate_info",
                        nlohmann::json{{"certificatePath", pss().p12}, {"certificatePassword", "no"}}.dump()});
  EXPECT_EQ(c.exit_code, 1);
  auto err = nlohmann::json::parse(c.out);
  EXPECT_EQ(err["code"], "cert_wrong_password");
  auto g = run_command({KAVRO_BUILD_DIR "/kavro-invoke", "read_certificate_info",
                        nlohmann::json{{"certificatePath", "/etc/ssl/private/x.p12"}, {"certificatePassword", "no"}}.dump()});
  EXPECT_EQ(g.exit_code, 1);
  // The path must be refused as such. An answer about the password would mean that the command had
  // gone on to the certificate.
  EXPECT_NE(g.out.find("Accesso negato"), std::string::npos) << g.out;
}

TEST(SignPdf, ExistingAnnotationsAndFormFieldsAreKept) {
  // A page whose /Annots is a reference, an indirect /AcroForm whose /Fields
  // is a reference to a list holding a text field, /SigFlags 1.
  std::string in = dir() + "/form.pdf";
  {
    QPDF pdf;
    pdf.emptyPDF();
    // The page box does not start at zero, so the expected rectangle below shows whether its
    // origin was added.
    auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [10 20 612 792] >>"));
    QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(page), false);
    // The handle is taken again from the page tree, so that the keys set below land on the page
    // the document holds.
    page = pdf.getAllPages().at(0);
    auto field = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (Nome) /Rect [10 10 100 30] >>"));
    field.replaceKey("/P", page);
    auto annots = pdf.makeIndirectObject(QPDFObjectHandle::newArray({field}));
    page.replaceKey("/Annots", annots);
    // The same field object stands in both lists, as the page's annotation and as the form's
    // field, so a signer that rewrites one list must leave the other one's entry valid.
    auto fields = pdf.makeIndirectObject(QPDFObjectHandle::newArray({field}));
    auto form = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /SigFlags 1 >>"));
    form.replaceKey("/Fields", fields);
    pdf.getRoot().replaceKey("/AcroForm", form);
    QPDFWriter w(pdf, in.c_str());
    w.write();
  }
  std::string out = sign_ok(request(in, dir() + "/form-signed.pdf", p256()));
  QPDF q;
  q.processFile(out.c_str());
  auto page = q.getAllPages().at(0);
  auto annots = page.getKey("/Annots");
  ASSERT_TRUE(annots.isArray());
  // The old entry stays first and the signature widget is added behind it; the form's /Fields list
  // below must follow the same rule.
  ASSERT_EQ(annots.getArrayNItems(), 2);
  EXPECT_EQ(annots.getArrayItem(0).getKey("/T").getUTF8Value(), "Nome");
  QPDFObjectHandle widget = annots.getArrayItem(1);
  EXPECT_EQ(widget.getKey("/T").getUTF8Value(), "Kavro Signature 1");
  EXPECT_EQ(widget.getKey("/FT").getName(), "/Sig");
  // The value 4 sets the print flag, so the box also appears on paper.
  EXPECT_EQ(widget.getKey("/F").getIntValue(), 4);
  // The box lies inside the page box [10 20 612 792], from its top-left corner.
  auto rect = widget.getKey("/Rect");
  // The page is 612 - 10 = 602 wide and 792 - 20 = 772 high. The left side comes to 10 + 331.1 =
  // 341.1 and the bottom to 792 - 748.84 = 43.16.
  EXPECT_NEAR(rect.getArrayItem(0).getNumericValue(), 10 + 0.55 * 602, 1e-3);
  EXPECT_NEAR(rect.getArrayItem(1).getNumericValue(), 20 + 772 - 0.97 * 772, 1e-3);
  auto form = q.getRoot().getKey("/AcroForm");
  // The form had 1, for signatures exist; signing adds 2, which asks other programs to append
  // only. The sum is 3.
  EXPECT_EQ(form.getKey("/SigFlags").getIntValue(), 3);
  auto fields = form.getKey("/Fields");
  ASSERT_EQ(fields.getArrayNItems(), 2);
  EXPECT_EQ(fields.getArrayItem(0).getKey("/T").getUTF8Value(), "Nome");
  auto sig = widget.getKey("/V");
  EXPECT_EQ(sig.getKey("/Filter").getName(), "/Adobe.PPKLite");
  // request() gives no reason, so the default text is used.
  EXPECT_EQ(sig.getKey("/Reason").getUTF8Value(), "Firma digitale");
  EXPECT_EQ(sig.getKey("/Name").getUTF8Value(), "Firmatario P-256");
  auto ap = widget.getKey("/AP").getKey("/N");
  EXPECT_EQ(ap.getDict().getKey("/Resources").getKey("/Font").getKey("/KavroSigF1").getKey("/BaseFont").getName(), "/Helvetica");
  EXPECT_EQ(verify(out).at(0).integrity, "intact");
  // poppler sees the existing field and the signature.
  if (pdfsig_judges()) EXPECT_NE(pdfsig(out).find("Signature is Valid."), std::string::npos);
}

TEST(VerifyPdf, UnreadableRootStoreMeansNoTrustStore) {
  std::string out = sign_ok(request(new_pdf("roots.pdf"), dir() + "/roots-signed.pdf", rsa()));
  TestRoots keep;  // restores the variables afterwards
  // Set after `keep` has saved the caller's values. verify_pdf_signature is then called directly,
  // because verify() would point the variable back to the test CA.
  setenv("SSL_CERT_FILE", (dir() + "/no-such-bundle.pem").c_str(), 1);
  auto recs = verify_pdf_signature(out).value();
  ASSERT_EQ(recs.size(), 1u);
  // Integrity and trust are judged apart: without roots the bytes are still known to be unchanged,
  // and the reason given is the absent store, not a bad chain.
  EXPECT_EQ(recs[0].integrity, "intact");
  EXPECT_FALSE(recs[0].trust_chain_verified);
  EXPECT_EQ(recs[0].trust_failure, cms::ChainFailure::NoTrustStore);
}

TEST(SignPdf, BoxLandsWhereTheUserDrewIt) {
  // Fractions of the page as shown: inherited boxes, box origins, crop
  // boxes and rotation all count (the page-geometry helper).
  struct Case {
    const char* name;
    kavro_test::PdfShape shape;
    std::array<double, 4> rect;  // expected /Rect
    std::string matrix;          // expected /Matrix of the appearance, "" for none
  } cases[] = {
      {"inherited box", {.width = 612, .height = 792, .inherit = true}, {336.6, 23.76, 581.4, 118.8}, ""},
      {"box origin", {.width = 600, .height = 800, .origin_x = 100, .origin_y = 50}, {430, 74, 670, 170}, ""},
      {"crop box", {.width = 612, .height = 792, .crop_box = std::array<double, 4>{0, 0, 400, 500}}, {220, 15, 380, 75}, ""},
      {"rotated 90", {.width = 612, .height = 792, .page_rotate = {90}}, {520.2, 435.6, 593.64, 752.4}, "[0 1 -1 0 0 0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = sign_ok(request(new_pdf(std::string("geo-") + c.name + ".pdf", c.shape), dir() + "/geo-" + c.name + "-signed.pdf", p256()));
    QPDF q;
    q.processFile(out.c_str());
    QPDFObjectHandle page0 = q.getAllPages().at(0);
    auto widget = page0.getKey("/Annots").getArrayItem(0);
    // Worked for the rotated page: it is shown 792 wide and 612 high, so across and up change
    // places. The rectangle runs from 0.85 * 612 = 520.2 to 0.97 * 612 = 593.64 in x and from 0.55
    // * 792 = 435.6 to 0.95 * 792 = 752.4 in y. With the crop box, 0.55 * 400 = 220 shows that the
    // visible area counts and not the media box.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(widget.getKey("/Rect").getArrayItem(i).getNumericValue(), c.rect[i], 1e-3) << i;
    auto ap = widget.getKey("/AP").getKey("/N").getDict();
    // qpdf prints arrays with blanks inside the brackets, so the comparison uses that spelling;
    // the table's text decides just whether a matrix is expected.
    EXPECT_EQ(ap.hasKey("/Matrix") ? ap.getKey("/Matrix").unparse() : "", c.matrix.empty() ? "" : "[ 0 1 -1 0 0 0 ]");
    EXPECT_EQ(verify(out).at(0).integrity, "intact");
  }
}

TEST(SignPdf, AnEarlierUnfinishedSignatureIsLeftAlone) {
  // A file whose first signature was laid out but never completed: its
  // placeholders look exactly like the ones the new signature gets.
  std::string in = new_pdf("unfinished.pdf");
  std::string once = sign_ok(request(in, in + ".signed.pdf", rsa()));
  std::string b = read(once);
  size_t br = b.find("/ByteRange [");
  size_t br_end = b.find(']', br);
  std::string placeholder = "/ByteRange [0 2000000000 2000000000 2000000000";
  // The completed numbers are turned back into the placeholder, with blanks up to the old length
  // so that no later offset moves.
  b.replace(br, br_end - br, placeholder + std::string(br_end - br - placeholder.size(), ' '));
  size_t hex = b.find('<', b.find("/Contents <", br)) + 1;
  // The hex digits are overwritten with the same number of zeros, again without changing the
  // length. The file now holds a signature that was laid out but not filled in.
  b.replace(hex, b.find('>', hex) - hex, std::string(b.find('>', hex) - hex, '0'));
  std::string unfinished = in + ".unfinished.pdf";
  write(unfinished, b);
  ASSERT_EQ(verify(unfinished).at(0).integrity, "unverifiable");

  std::string out = sign_ok(request(unfinished, unfinished + ".2.pdf", rsa()));
  std::string b2 = read(out);
  // A signer that searched from the start of the file would fill the first placeholder it met.
  // That would change bytes of the earlier revision, and this comparison would fail.
  ASSERT_EQ(b2.compare(0, b.size(), b), 0) << "the earlier revision must stay byte for byte";
  auto recs = verify(out);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].integrity, "unverifiable");
  EXPECT_EQ(recs[1].integrity, "intact");
  EXPECT_TRUE(recs[1].coverage->covers_whole_document);
}

// The largest box the argument readers let through (a million page widths)
// still gives a signature field whose /Rect every validator reads.
TEST(SignPdf, TheLargestAcceptedBoxGivesAReadableField) {
  bool have_pdfsig = pdfsig_judges();
  bool have_pyhanko = pyhanko_judges();
  std::string in = new_pdf("huge-box.pdf", {.width = 595, .height = 842});
  SignRequest r = request(in, dir() + "/signed-huge-" + std::to_string(rand()) + ".pdf", rsa());
  // The box is a million pages wide and begins half a million pages to the left, so it is centred
  // on the page's corner. Half of 1e6 * 595 is 297500000, the number looked for below.
  r.sig_x = -5e5, r.sig_y = -5e5, r.sig_width = 1e6, r.sig_height = 1e6;
  std::string out = sign_ok(r);
  std::string report;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(out, &report)) << report;
  auto rect = kavro_test::run_command({"mutool", "show", out, "Root/AcroForm/Fields/1/Rect"});
  EXPECT_EQ(rect.exit_code, 0) << rect.err;
  // A coordinate this large must be written in plain digits; an "inf" in the array would be no PDF
  // number.
  EXPECT_EQ(rect.out.find("inf"), std::string::npos) << rect.out;
  EXPECT_NE(rect.out.find("297500000"), std::string::npos) << rect.out;
  auto recs = verify(out);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].integrity, "intact");
  if (have_pdfsig) {
    std::string v = pdfsig(out);
    EXPECT_NE(v.find("Signature is Valid."), std::string::npos) << v;
  }
  if (have_pyhanko) expect_pyhanko_validates(out);
}

TEST(SignPdf, FlatteningAndWatermarksKeepEarlierSignaturesValid) {
  bool have_pdfsig = pdfsig_judges();
  bool have_pyhanko = pyhanko_judges();
  PyHankoChecks pyhanko;
  // Two signatures, each over its own revision; a classic table and a
  // cross-reference stream file.
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "xref stream" : "xref table");
    std::string tag = streams ? "s" : "t";
    std::string in = new_pdf("change-" + tag + ".pdf", {.pages = 2, .width = 595, .height = 842, .object_streams = streams});
    std::string once = sign_ok(request(in, dir() + "/change-once-" + tag + ".pdf", rsa()));
    std::string twice = sign_ok(request(once, dir() + "/change-twice-" + tag + ".pdf", p256()));
    // Both changes start from these bytes, so one copy serves to check the two outputs.
    std::string before = read(twice);

    std::string flat = dir() + "/change-flat-" + tag + ".pdf";
    // Flattening is given no output path and changes the file in place, so it works on a copy; the
    // watermark command writes a new file and can read the signed one.
    write(flat, before);
    nlohmann::json box = {{"type", "text"}, {"page_index", 1}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5},
                          {"height", 0.05}, {"color", "#cc0000"}, {"text", "Approvato"}, {"font_size", 14}};
    auto f = kavro_test::invoke("flatten_annotations", {{"path", flat}, {"annotations", {box}}});
    ASSERT_TRUE(f.ok) << f.value.dump();
    std::string marked = dir() + "/change-wm-" + tag + ".pdf";
    auto w = kavro_test::invoke("add_watermark", {{"path", twice}, {"outputPath", marked}, {"watermarkText", "BOZZA"},
                                                  {"fontSize", 60}, {"opacity", 0.3}, {"rotation", 0},
                                                  {"color", "#888888"}, {"position", "center"}, {"fontFamily", "Arial"}});
    ASSERT_TRUE(w.ok) << w.value.dump();

    for (const auto& [out, shown] : {std::pair{flat, std::string("Approvato")}, std::pair{marked, std::string("BOZZA")}}) {
      SCOPED_TRACE(out);
      expect_appended_and_still_signed(out, before, 2, &pyhanko);
      EXPECT_NE(kavro_test::pdftotext(out, 2).find(shown), std::string::npos);
      // MuPDF reads the same page as a second opinion, so the new text does not depend on how one
      // program resolves the appended objects.
      EXPECT_NE(run_command({"mutool", "draw", "-q", "-F", "txt", "-o", "-", out, "2"}).out.find(shown), std::string::npos);
    }
  }
  pyhanko.expect_all_valid();
  if (!have_pdfsig) GTEST_SKIP() << "pdfsig/certutil not installed, or the sanitized run: poppler check not run";
  if (!have_pyhanko) GTEST_SKIP() << "pyHanko not installed (scripts/test-requirements.txt), or the sanitized run: pyHanko check not run";
}

// The page's rotation as pdfinfo reads it, for 1-based page `page`.
int pdfinfo_rotation(const std::string& path, int page) {
  auto r = run_command({"pdfinfo", "-f", std::to_string(page), "-l", std::to_string(page), path});
  std::smatch m;
  std::regex rot("Page +" + std::to_string(page) + " rot: +([0-9]+)");
  // The value -1 stands for a page pdfinfo did not report; it equals no real rotation, so the
  // comparison fails.
  return std::regex_search(r.out, m, rot) ? std::stoi(m[1]) : -1;
}

TEST(SignPdf, PageEditsKeepEarlierSignaturesValid) {
  bool have_pdfsig = pdfsig_judges();
  bool have_pyhanko = pyhanko_judges();
  PyHankoChecks pyhanko;
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "xref stream" : "xref table");
    std::string tag = streams ? "s" : "t";
    std::string in = new_pdf("pages-" + tag + ".pdf", {.pages = 3, .width = 595, .height = 842, .object_streams = streams});
    std::string once = sign_ok(request(in, dir() + "/pages-once-" + tag + ".pdf", rsa()));
    std::string twice = sign_ok(request(once, dir() + "/pages-twice-" + tag + ".pdf", p256()));
    const std::string before = read(twice);

    // In place, as the page changes its document.
    std::string rotated = dir() + "/pages-rotated-" + tag + ".pdf";
    write(rotated, before);
    // pageIndex counts from zero while pdfinfo counts from one, so the turned page is page 2 below
    // and page 1 must stay at 0.
    auto r = kavro_test::invoke("rotate_page", {{"path", rotated}, {"pageIndex", 1}, {"degrees", 90}, {"outputPath", rotated}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    std::string blank = dir() + "/pages-blank-" + tag + ".pdf";
    auto b = kavro_test::invoke("insert_blank_page", {{"path", twice}, {"afterIndex", 0}, {"outputPath", blank}});
    ASSERT_TRUE(b.ok) << b.value.dump();
    std::string out_dir = dir() + "/pages-batch-" + tag;
    // One file goes in, so the answer is a list with one path, the file written into out_dir.
    auto batch = kavro_test::invoke("batch_process", {{"files", {twice}}, {"operation", "rotate"}, {"outputDir", out_dir},
                                                      {"params", {{"degrees", 270}}}});
    ASSERT_TRUE(batch.ok) << batch.value.dump();
    const std::string batched = batch.value.at(0).get<std::string>();

    {
      SCOPED_TRACE("rotate_page");
      expect_appended_and_still_signed(rotated, before, 2, &pyhanko);
      EXPECT_EQ(pdfinfo_rotation(rotated, 1), 0);
      EXPECT_EQ(pdfinfo_rotation(rotated, 2), 90);
    }
    {
      SCOPED_TRACE("insert_blank_page");
      expect_appended_and_still_signed(blank, before, 2, &pyhanko);
      EXPECT_EQ(kavro_test::pdfinfo_pages(blank), 4);
      auto size = run_command({"pdfinfo", "-f", "2", "-l", "2", blank}).out;
      // The blank page follows page 1 and so becomes page 2. It has the A4 size 595.276 x 841.89,
      // while the pages around it are 595 x 842, which shows that the right page is being
      // measured.
      EXPECT_NE(size.find("595.276 x 841.89"), std::string::npos) << size;
      // The old second page has moved on to third place.
      EXPECT_NE(kavro_test::pdftotext(blank, 3).find("page 2"), std::string::npos);
      // Text extraction of an empty page still gives line breaks or a form feed, so those are
      // ignored.
      EXPECT_EQ(kavro_test::pdftotext(blank, 2).find_first_not_of(" \n\f"), std::string::npos);
    }
    {
      SCOPED_TRACE("batch rotate");
      expect_appended_and_still_signed(batched, before, 2, &pyhanko);
      for (int p = 1; p <= 3; ++p) EXPECT_EQ(pdfinfo_rotation(batched, p), 270);
    }
  }
  pyhanko.expect_all_valid();
  if (!have_pdfsig) GTEST_SKIP() << "pdfsig/certutil not installed, or the sanitized run: poppler check not run";
  if (!have_pyhanko) GTEST_SKIP() << "pyHanko not installed (scripts/test-requirements.txt), or the sanitized run: pyHanko check not run";
}

TEST(SignPdf, MovingThePagesOfASignedFileKeepsItsSignaturesValid) {
  struct Case {
    const char* name;
    kavro_test::PdfShape shape;
  };
  const Case cases[] = {
      {"flat tree, xref table", {.pages = 3}},
      // Pages under an intermediate node, taking their box and resources from the root.
      {"nested tree, xref stream", {.pages = 3, .inherit = true, .object_streams = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tag = c.shape.inherit ? "n" : "f";
    std::string in = new_pdf("moved-" + tag + ".pdf", c.shape);
    std::string signed_in = sign_ok(request(in, dir() + "/moved-signed-" + tag + ".pdf", rsa()));
    const std::string before = read(signed_in);
    std::string moved = dir() + "/moved-out-" + tag + ".pdf";
    write(moved, before);
    // In place, as the sidebar moves a page.
    auto r = kavro_test::invoke("reorder_pages", {{"path", moved}, {"newOrder", {2, 0, 1}}, {"outputPath", moved}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    // Moving pages changes just the page tree, so it can be appended. A rewritten file would fail
    // the comparison of the leading bytes.
    expect_appended_and_still_signed(moved, before, 1);
    ASSERT_EQ(kavro_test::pdfinfo_pages(moved), 3);
    for (auto [page, shown] : {std::pair{1, "Kavro page 3"}, {2, "Kavro page 1"}, {3, "Kavro page 2"}})
      EXPECT_NE(kavro_test::pdftotext(moved, page).find(shown), std::string::npos) << page;
    // Inherited boxes and fonts went with the pages.
    auto size = run_command({"pdfinfo", "-f", "1", "-l", "3", moved}).out;
    // In the nested tree the pages have no box of their own. Moved out from under the node they
    // took it from, they must still report the old size.
    EXPECT_EQ(std::regex_search(size, std::regex("size: +612 x 792")), true) << size;
  }
}

// What makes a new document from a signed file gives an unsigned one: the
// pages and text stay, no signature value does, so readers report no
// signature rather than a tampered one.
TEST(SignPdf, NewDocumentsMadeFromASignedFileCarryNoSignature) {
  const bool have_pdfsig = pdfsig_judges();
  for (bool streams : {false, true}) {
    SCOPED_TRACE(streams ? "xref stream" : "xref table");
    std::string tag = streams ? "s" : "t";
    std::string in = new_pdf("new-" + tag + ".pdf", {.pages = 3, .object_streams = streams});
    std::string once = sign_ok(request(in, dir() + "/new-once-" + tag + ".pdf", rsa()));
    std::string twice = sign_ok(request(once, dir() + "/new-twice-" + tag + ".pdf", p256()));
    std::string plain = new_pdf("new-plain-" + tag + ".pdf", {.pages = 1});
    const std::string out = dir() + "/new-out-" + tag;
    // The split command gets a folder that exists and is empty.
    run("rm -rf " + out + " && mkdir -p " + out + "/split");
    const json batch_password = {{"user_password", "apri"}, {"owner_password", "apri-owner"}};

    struct Case {
      std::string name, command;
      json args;
      int pages;
      const char* first_page_text;
      const char* password = nullptr;  // the output is encrypted with it
    };
    // The commands count pages in two ways: extract takes indexes, so {2, 0} begins with page 3,
    // while split takes page numbers, so "2-3" begins with page 2. Merge puts the one-page file
    // before the signed one, which makes four pages.
    const std::vector<Case> cases = {
        {"compress", "compress_pdf", {{"path", twice}, {"outputPath", out + "/compressed.pdf"}}, 3, "Kavro page 1"},
        {"extract", "extract_pages", {{"path", twice}, {"pages", {2, 0}}, {"outputPath", out + "/extracted.pdf"}}, 2,
         "Kavro page 3"},
        {"split", "split_pdf", {{"path", twice}, {"outputDir", out + "/split"}, {"mode", "ranges"}, {"ranges", "2-3"}}, 2,
         "Kavro page 2"},
        {"merge", "merge_pdfs", {{"paths", {plain, twice}}, {"outputPath", out + "/merged.pdf"}}, 4, "Kavro page 1"},
        {"encrypt", "encrypt_pdf",
         {{"path", twice}, {"userPassword", "apri"}, {"ownerPassword", "apri-owner"}, {"outputPath", out + "/locked.pdf"}},
         3, "Kavro page 1", "apri"},
        {"reorder, a page left out", "reorder_pages",
         {{"path", twice}, {"newOrder", {1, 2}}, {"outputPath", out + "/reordered.pdf"}}, 2, "Kavro page 2"},
        {"batch compress", "batch_process",
         {{"files", {twice}}, {"operation", "compress"}, {"outputDir", out + "/batch-c"}, {"params", json::object()}}, 3,
         "Kavro page 1"},
        {"batch password", "batch_process",
         {{"files", {twice}}, {"operation", "password"}, {"outputDir", out + "/batch-p"}, {"params", batch_password}}, 3,
         "Kavro page 1", "apri"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = kavro_test::invoke(c.command, c.args);
      ASSERT_TRUE(r.ok) << r.value.dump();
      // Split and batch answer the files they wrote.
      std::string made =
          c.args.contains("outputPath") ? c.args["outputPath"].get<std::string>() : r.value.at(0).get<std::string>();
      if (c.password) {
        std::string opened = made + ".decrypted.pdf";
        // The checks below read the file without a password, so they work on a decrypted copy.
        ASSERT_EQ(run_command({"qpdf", std::string("--password=") + c.password, "--decrypt", made, opened}).exit_code, 0);
        made = opened;
      }
      std::string report;
      EXPECT_TRUE(kavro_test::qpdf_check_clean(made, &report)) << report;
      // Searched in the raw bytes, so a signature dictionary that no field refers to any longer
      // would be found too.
      EXPECT_EQ(read(made).find("/ByteRange"), std::string::npos);
      EXPECT_TRUE(verify(made).empty());
      expect_no_signature_boxes(made);
      EXPECT_EQ(kavro_test::pdfinfo_pages(made), c.pages);
      EXPECT_NE(kavro_test::pdftotext(made, 1).find(c.first_page_text), std::string::npos) << kavro_test::pdftotext(made, 1);
      if (have_pdfsig) {
        // Each field left is an empty place to sign; nothing is validated.
        auto sig = run_command({"pdfsig", "-nssdir", nss_db(), made});
        std::string said = sig.out + sig.err;
        auto count = [&](const std::string& what) {
          size_t n = 0;
          for (size_t at = said.find(what); at != std::string::npos; at = said.find(what, at + 1)) ++n;
          return n;
        };
        // As many "not signed" lines as headings means that every field pdfsig lists is empty.
        EXPECT_EQ(count("The signature form field is not signed."), count("Signature #")) << said;
        EXPECT_EQ(count("Signature Validation"), 0u) << said;
        // Zero equals zero above if pdfsig printed nothing useful, so it must either list a field
        // or say outright that there is no signature.
        EXPECT_TRUE(count("Signature #") > 0 || count("does not contain any signatures") == 1) << said;
      }
    }
    // The signed source is as it was.
    EXPECT_EQ(verify(twice).size(), 2u);
  }
  if (!have_pdfsig) GTEST_SKIP() << "pdfsig/certutil not installed, or the sanitized run: poppler check not run";
}

namespace {

// A signed source of the writer matrix.
struct SignedSource {
  std::string name, path;
  size_t signatures;
  bool appendable;  // a revision can be appended without repairing the file
  int certification = 0;  // the DocMDP level of a certified source
};

// Signed sources: RSA and EC signers over a classic table and a
// cross-reference stream, and a file whose table misplaces every object,
// signed by pdfsig as it lies (poppler appends without repairing it).
std::vector<SignedSource> signed_sources() {
  // With the programs installed this gives eight sources: two signers times two file layouts, the
  // damaged file and three certified ones. The matrix test compares the count with 8 to tell
  // whether some were left out.
  std::vector<SignedSource> out;
  for (bool streams : {false, true})
    for (const Identity* id : {&rsa(), &p256()}) {
      std::string tag = std::string(id == &rsa() ? "rsa" : "ec") + (streams ? "-stream" : "-table");
      std::string in = new_pdf("matrix-" + tag + ".pdf", {.pages = 3, .object_streams = streams});
      out.push_back({tag, sign_ok(request(in, dir() + "/matrix-signed-" + tag + ".pdf", *id)), 1, true});
    }
  if (have("pdfsig") && have("pk12util")) {
    std::string damaged = dir() + "/matrix-damaged.pdf";
    // Damaged before it is signed, so the signature covers the wrong table. Repairing the file
    // would change signed bytes, hence `appendable` is false.
    kavro_test::damage_xref_offsets(new_pdf("matrix-damaged-src.pdf", {.pages = 3}), damaged);
    std::string signed_damaged = dir() + "/matrix-signed-damaged.pdf";
    auto r = run_command({"pdfsig", "-nssdir", nss_db(), "-add-signature", "-nick", "Mario Rossi (RSA) - Kavro Test", "-kpw",
                          "", "-new-signature-field-name", "Poppler", damaged, signed_damaged});
    if (r.exit_code != 0) throw std::runtime_error("pdfsig could not sign the damaged file: " + r.err);
    out.push_back({"needs repair", signed_damaged, 1, false});
  }
  // Certified by pyHanko: no change, form filling and signing, and those
  // and annotations allowed after it.
  if (pyhanko_judges())
    for (int level : {1, 2, 3}) {
      std::string in = new_pdf("matrix-cert-src-" + std::to_string(level) + ".pdf", {.pages = 3});
      out.push_back({"certified P=" + std::to_string(level),
                     certified(in, level, dir() + "/matrix-certified-" + std::to_string(level) + ".pdf"), 1, true, level});
    }
  return out;
}

// The signing command's arguments, as the page sends them, in place.
json sign_in_place(const std::string& p) {
  return {{"path", p}, {"outputPath", p}, {"certificatePath", rsa().p12}, {"certificatePassword", kPassword},
          {"reason", nullptr}, {"location", nullptr}, {"sigPage", 0}, {"sigX", 0.55}, {"sigY", 0.85},
          {"sigWidth", 0.4}, {"sigHeight", 0.12}};
}

// `out` is signed by the new signature over the whole file; the earlier
// ones (`kept` of them, all intact, before it) were kept or, on a file
// that needed repair, dropped with their boxes.
void expect_signed_again(const std::string& out, size_t kept) {
  std::string report;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(out, &report)) << report;
  auto recs = verify(out);
  ASSERT_EQ(recs.size(), kept + 1);
  for (const auto& r : recs) EXPECT_EQ(r.integrity, "intact") << r.to_json().dump();
  ASSERT_TRUE(recs.back().coverage);
  // The newest signature closes the file and must cover all of it, including the earlier
  // revisions.
  EXPECT_TRUE(recs.back().coverage->covers_whole_document);
  // On a file that needed repair, the new box is the only one left.
  if (kept == 0) expect_no_signature_boxes(out, 1);
  // A new field named like an old one would be merged with it by PDF readers, so names are checked
  // even when each signature verifies.
  expect_unique_field_names(out);
  if (pdfsig_judges()) {
    std::string r = pdfsig(out);
    size_t valid = 0;
    for (size_t at = r.find("Signature is Valid."); at != std::string::npos; at = r.find("Signature is Valid.", at + 1))
      ++valid;
    EXPECT_EQ(valid, kept + 1) << r;
    EXPECT_EQ(r.find("Digest Mismatch"), std::string::npos) << r;
  }
  expect_pyhanko_validates(out);
}

// The box get_text_blocks gives the first block holding `text` on page 1.
json text_block(const std::string& path, const std::string& text) {
  // Throws when the command fails and also when no block matches, so a caller is not handed an
  // empty box.
  auto blocks = kavro_test::invoke("get_text_blocks", {{"path", path}, {"pageIndex", 0}});
  if (blocks.ok)
    for (const auto& b : blocks.value)
      if (b.at("text").get<std::string>().find(text) != std::string::npos) return b;
  throw std::runtime_error("no text block holds " + text + " in " + path);
}

json text_edit(const std::string& path, const std::string& new_text) {
  // The edit must name the text by its present place and content, so both are read from the file
  // at this moment. The file therefore has to exist before the arguments are built.
  json b = text_block(path, "alpha");
  return {{"path", path}, {"pageIndex", 0},
          {"edits", {{{"x", b["x"]}, {"y", b["y"]}, {"width", b["width"]}, {"height", b["height"]},
                      {"original_text", b["text"]}, {"new_text", new_text}, {"font_size", 12}, {"color", "#000000"}}}}};
}

// `out` carries no signature value at all: nothing reads as signed or
// tampered, and the pages are whole.
void expect_no_signature_values(const std::string& out) {
  std::string report;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(out, &report)) << report;
  EXPECT_EQ(read(out).find("/ByteRange"), std::string::npos);
  EXPECT_TRUE(verify(out).empty());
  if (pdfsig_judges()) {
    auto sig = run_command({"pdfsig", "-nssdir", nss_db(), out});
    EXPECT_EQ((sig.out + sig.err).find("Signature Validation"), std::string::npos) << sig.out << sig.err;
  }
  // Counting the pages shows that the file still opens; an unreadable file would have no signature
  // values either.
  EXPECT_GE(kavro_test::pdfinfo_pages(out), 1);
}

// The certification of level `level` that opens `out` is still read as one,
// and broken exactly when the change appended is one the level forbids
// (any at level 1; all but a signature at 2 and 3, every other writer
// changing the pages): ours and pyHanko's DocMDP check agree.
void expect_certification(const std::string& out, int level, bool signed_after) {
  // At level 1 a further signature breaks the certification too. At level 2 a signature leaves it
  // standing while a rotation breaks it.
  const bool forbidden = level == 1 || !signed_after;
  auto recs = verify(out);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs[0].certification_level, level);
  EXPECT_EQ(recs[0].certification_broken, forbidden);
  EXPECT_EQ(recs[0].to_json().at("certification_broken"), forbidden);
  // The level belongs to the certifying signature; the ones added afterwards are ordinary and
  // carry none.
  for (size_t i = 1; i < recs.size(); ++i) EXPECT_FALSE(recs[i].certification_level);
  auto ph = pyhanko_report(out);
  ASSERT_FALSE(ph.empty());
  // The two flags have opposite senses: ours says broken, pyHanko's says within what was allowed.
  EXPECT_EQ(ph[0].at("docmdp_ok"), !forbidden) << ph[0].dump();
}

}  // namespace

// Every writer that changes a signed file in place: a change that adds
// appends a revision, so the signature still verifies (ours, pdfsig,
// pyHanko); a change that removes content, or a file that cannot take a
// revision without repair, is written whole with no signature value left.
TEST(SignPdf, EveryInPlaceWriterKeepsTheSignatureValidOrLeavesNone) {
  struct Writer {
    std::string name, command;
    // Arguments are built from the path when the writer's turn comes, since the text edits must
    // first read the copy they are to change.
    std::function<json(const std::string&)> args;
    bool removes;               // must rewrite whatever the file
    std::string shows = "";     // text page 1 or 2 then shows
    int page = 1;
    bool signs = false;         // adds a signature: a certification of level 2 or 3 allows it
  };
  // The note lies on page index 1, so its row looks for the text on page 2.
  const nlohmann::json note = {{"type", "text"}, {"page_index", 1}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5},
                               {"height", 0.05}, {"color", "#cc0000"}, {"text", "Approvato"}, {"font_size", 14}};
  const nlohmann::json cut = {{"type", "redact"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5},
                              {"height", 0.08}, {"color", "#000000"}};
  // Rows marked false only add to the file and must leave the signature valid on an appendable
  // source. Rows marked true take content away, so an appended revision would keep what was to go.
  // The two text edits differ in the line break in the new text, which leads to the fallback.
  const std::vector<Writer> writers = {
      {"rotate_page", "rotate_page",
       [](const std::string& p) { return json{{"path", p}, {"pageIndex", 1}, {"degrees", 90}, {"outputPath", p}}; }, false},
      {"rotate_all_pages", "rotate_all_pages",
       [](const std::string& p) { return json{{"path", p}, {"degrees", 180}, {"outputPath", p}}; }, false},
      {"insert_blank_page", "insert_blank_page",
       [](const std::string& p) { return json{{"path", p}, {"afterIndex", 0}, {"outputPath", p}}; }, false},
      {"reorder_pages", "reorder_pages",
       [](const std::string& p) { return json{{"path", p}, {"newOrder", {2, 0, 1}}, {"outputPath", p}}; }, false,
       "Kavro page 3"},
      {"reorder_pages (a page twice)", "reorder_pages",
       [](const std::string& p) { return json{{"path", p}, {"newOrder", {0, 1, 2, 0}}, {"outputPath", p}}; }, false,
       "Kavro page 1", 4},
      {"add_watermark", "add_watermark",
       [](const std::string& p) {
         return json{{"path", p}, {"outputPath", p}, {"watermarkText", "BOZZA"}, {"fontSize", 60}, {"opacity", 0.3},
                     {"rotation", 0}, {"color", "#888888"}, {"position", "center"}, {"fontFamily", "Arial"}};
       },
       false, "BOZZA"},
      {"flatten_annotations", "flatten_annotations",
       [&](const std::string& p) { return json{{"path", p}, {"annotations", {note}}}; }, false, "Approvato", 2},
      {"apply_text_edits (the object's own font)", "apply_text_edits",
       [](const std::string& p) { return text_edit(p, "omega sigma"); }, false, "omega sigma"},
      {"apply_text_edits (the fallback)", "apply_text_edits",
       [](const std::string& p) { return text_edit(p, "omega\nsigma"); }, false, "omega"},
      {"delete_page", "delete_page",
       [](const std::string& p) { return json{{"path", p}, {"pageIndex", 2}, {"outputPath", p}}; }, true},
      {"apply_redactions", "apply_redactions",
       [](const std::string& p) {
         return json{{"path", p}, {"outputPath", p},
                     {"redactions", {{{"page", 0}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5}, {"height", 0.08}, {"color", "#000000"}}}}};
       },
       true},
      {"flatten_annotations (a redaction)", "flatten_annotations",
       [&](const std::string& p) { return json{{"path", p}, {"annotations", {cut}}}; }, true},
      {"sign_pdf_x509", "sign_pdf_x509", sign_in_place, false, "", 1, true},
  };
  const auto sources = signed_sources();
  PyHankoChecks pyhanko;
  for (const auto& src : sources) {
    const std::string before = read(src.path);
    // The verification tells the page whether a change can be appended.
    for (const auto& r : verify(src.path)) EXPECT_EQ(r.revision_appendable, src.appendable) << src.name;
    for (size_t w = 0; w < writers.size(); ++w) {
      const Writer& writer = writers[w];
      SCOPED_TRACE(src.name + " × " + writer.name);
      // The indexes of writer and source make the name unique; the queued pyHanko check reads the
      // file long after the loop has moved on.
      std::string out = dir() + "/matrix-out-" + std::to_string(w) + "-" + std::to_string(&src - sources.data()) + ".pdf";
      // Each writer starts from a fresh copy, so one writer's change does not reach the next.
      write(out, before);
      auto r = kavro_test::invoke(writer.command, writer.args(out));
      ASSERT_TRUE(r.ok) << r.value.dump();
      if (writer.signs) {
        // On an appendable source the earlier signatures stay and one is added. Where repair is
        // needed the old ones are dropped, so 0 are kept.
        expect_signed_again(out, src.appendable ? src.signatures : 0);
        if (src.appendable) EXPECT_EQ(read(out).compare(0, before.size(), before), 0);
      } else if (src.appendable && !writer.removes) {
        expect_appended_and_still_signed(out, before, src.signatures, &pyhanko);
      } else {
        expect_no_signature_values(out);
        expect_no_signature_boxes(out);
      }
      // After a removal or a repair there is no certification left to read, so those outputs are
      // not asked for one.
      if (src.certification && src.appendable && !writer.removes) expect_certification(out, src.certification, writer.signs);
      if (!writer.shows.empty())
        EXPECT_NE(kavro_test::pdftotext(out, writer.page).find(writer.shows), std::string::npos)
            << kavro_test::pdftotext(out, writer.page);
    }
    // The batch writes beside the source and names its outputs.
    for (const char* op : {"rotate", "watermark"}) {
      SCOPED_TRACE(src.name + " × batch " + op);
      std::string out_dir = dir() + "/matrix-batch-" + op + "-" + std::to_string(&src - sources.data());
      // The two batch operations take different parameters, and the choice follows the name.
      json params = std::string(op) == "rotate" ? json{{"degrees", 90}} : json{{"text", "BOZZA"}};
      auto r = kavro_test::invoke("batch_process", {{"files", {src.path}}, {"operation", op}, {"outputDir", out_dir}, {"params", params}});
      ASSERT_TRUE(r.ok) << r.value.dump();
      const std::string made = r.value.at(0).get<std::string>();
      if (src.appendable) expect_appended_and_still_signed(made, before, src.signatures, &pyhanko);
      else expect_no_signature_values(made);
      // The certified sources are appendable, so the certification is still there. Both operations
      // change the pages, which the three levels forbid.
      if (src.certification) expect_certification(made, src.certification, false);
    }
  }
  pyhanko.expect_all_valid();
  if (sources.size() < 8) GTEST_SKIP() << "pdfsig/pk12util or pyHanko not installed: the file that needs repair or the certified ones were not tried";
}

// A signed file written whole keeps its emptied fields and their names:
// signing it again takes the next free name, and later appended changes
// and signatures still read cleanly in pyHanko (no "Duplicate field name").
TEST(SignPdf, ANewSignatureFieldNeverTakesTheNameOfAnEmptiedOne) {
  std::string in = new_pdf("names-src.pdf", {.pages = 2});
  std::string once = sign_ok(request(in, dir() + "/names-once.pdf", rsa()));
  std::string compressed = dir() + "/names-compressed.pdf";
  auto r = kavro_test::invoke("compress_pdf", {{"path", once}, {"outputPath", compressed}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  expect_no_signature_boxes(compressed);
  std::string again = sign_ok(request(compressed, dir() + "/names-again.pdf", rsa()));
  expect_unique_field_names(again);
  EXPECT_NE(read(again).find("(Kavro Signature 2)"), std::string::npos);
  // An appended change, then one more signature.
  r = kavro_test::invoke("rotate_page", {{"path", again}, {"pageIndex", 1}, {"degrees", 90}, {"outputPath", again}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  std::string third = sign_ok(request(again, dir() + "/names-third.pdf", p256()));
  expect_unique_field_names(third);
  EXPECT_NE(read(third).find("(Kavro Signature 3)"), std::string::npos);
  auto recs = verify(third);
  // Three fields exist but the first has no value, so two signatures are reported.
  ASSERT_EQ(recs.size(), 2u);
  for (const auto& rec : recs) EXPECT_EQ(rec.integrity, "intact");
  if (!pyhanko_judges()) GTEST_SKIP() << "pyHanko not installed (scripts/test-requirements.txt): pyHanko check not run";
  expect_pyhanko_validates(third);
}

// The verification record names a certification and its level, and says
// nothing of one for an ordinary signature.
TEST(VerifyPdf, CertificationLevelAndTheRecordsFields) {
  if (!pyhanko_judges()) GTEST_SKIP() << "pyHanko not installed (scripts/test-requirements.txt): certified files not made";
  std::string in = new_pdf("cert-fields-src.pdf");
  // Level 2, with nothing added afterwards, so the certification must be reported as unbroken.
  std::string cert = certified(in, 2, dir() + "/cert-fields.pdf");
  auto recs = verify(cert);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].integrity, "intact");
  EXPECT_EQ(recs[0].certification_level, 2);
  EXPECT_FALSE(recs[0].certification_broken);
  std::string plain = sign_ok(request(in, dir() + "/cert-fields-plain.pdf", rsa()));
  auto plain_recs = verify(plain);
  ASSERT_EQ(plain_recs.size(), 1u);
  EXPECT_FALSE(plain_recs[0].certification_level);
  json j = plain_recs[0].to_json();
  // The JSON record keeps the key and sets it to null, so the page can tell "not certified"
  // without testing whether the key exists.
  EXPECT_EQ(j.at("certification_level"), nullptr);
  EXPECT_EQ(j.at("certification_broken"), false);
  EXPECT_EQ(j.at("integrity"), "intact");
}

// Three writers started together on one signed file each keep their change,
// each appended as a revision after the one before it: the signature still
// verifies for its revision.
TEST(SignPdf, WritersAtOnceOnASignedFileKeepEveryChange) {
  const nlohmann::json note = {{"type", "text"}, {"page_index", 1}, {"x", 0.1}, {"y", 0.1}, {"width", 0.5},
                               {"height", 0.05}, {"color", "#cc0000"}, {"text", "Approvato"}, {"font_size", 14}};
  const std::string signed_pdf = sign_ok(request(new_pdf("at-once.pdf", {.pages = 3}), dir() + "/at-once-signed.pdf", rsa()));
  // The three rounds start from these bytes, and the result of each round must still begin with
  // them.
  const std::string before = read(signed_pdf);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string path = dir() + "/at-once-" + std::to_string(round) + ".pdf";
    write(path, before);
    std::vector<std::pair<std::string, json>> calls = {
        {"flatten_annotations", {{"path", path}, {"annotations", {note}}}},
        {"add_watermark", {{"path", path}, {"outputPath", path}, {"watermarkText", "BOZZA"}, {"fontSize", 60},
                           {"opacity", 0.3}, {"rotation", 0}, {"color", "#888888"}, {"position", "center"},
                           {"fontFamily", "Arial"}}},
        {"rotate_page", {{"path", path}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", path}}},
    };
    // Each round starts the calls in another order: round 1 begins with the watermark and round 2
    // with the rotation. No single starting order is then taken for granted.
    std::rotate(calls.begin(), calls.begin() + round, calls.end());
    // The calls share one path. If two of them read the same state, the later write would drop the
    // other's change, and one of the three checks below would fail.
    for (const auto& a : kavro_test::invoke_concurrently(calls)) EXPECT_TRUE(a.ok) << a.value.dump();
    EXPECT_NE(kavro_test::pdftotext(path, 2).find("Approvato"), std::string::npos) << kavro_test::pdftotext(path, 2);
    // Page 3 has no note and is not turned, so the watermark is looked for there by itself.
    EXPECT_NE(kavro_test::pdftotext(path, 3).find("BOZZA"), std::string::npos) << kavro_test::pdftotext(path, 3);
    EXPECT_EQ(kavro_test::pdfinfo_rotations(path)[0], 90);
    // One signature is expected after three appended revisions, and the original file must still
    // open the result byte for byte.
    expect_appended_and_still_signed(path, before, 1);
  }
}

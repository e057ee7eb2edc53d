// The signing command and the certificate summary command.
#include <sys/stat.h>

#include "src/cms/signed_data.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/signing/sign.h"
#include "src/util/fs_util.h"
#include "src/util/hex.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::sign {

// Both commands answer with this shape, so the four key names are what their callers read.
nlohmann::json SignatureInfo::to_json() const {
  return {{"signer", signer}, {"valid_from", valid_from}, {"valid_to", valid_to}, {"issuer", issuer}};
}

SignatureInfo signature_info(const cms::CertSummary& s) { return {s.subject, s.valid_from, s.valid_to, s.issuer}; }

KavroError cms_error(const cms::CmsError& e) {
  if (e.kind() == cms::CmsError::Kind::WrongPassword) return KavroError::pdf_coded("cert_wrong_password", e.display());
  return KavroError::pdf(e.display());
}

namespace {

// The bytes read here live only until the identity is built from them; a failed read is reported
// as an I/O error, while a bad file or password goes through cms_error.
Result<cms::SigningIdentity> load_identity(const std::string& canonical, const std::string& password) {
  auto file = fs_util::read_file(canonical);
  if (!file.ok()) return KavroError::io("Lettura certificato fallita: " + file.error().message());
  auto id = cms::SigningIdentity::from_pkcs12(file.value(), password);
  // The PKCS#12 bytes can carry the private key, so they are wiped before the result is checked,
  // which clears them on failure as well as on success.
  OPENSSL_cleanse(file.value().data(), file.value().size());
  if (!id.ok()) return cms_error(id.error());
  return std::move(id).value();
}

// Must equal the numbers in the layout's /ByteRange placeholder, because sign_pdf_x509 finds the
// new array by comparing values. Its ten digits also fix how much room each real offset gets.
constexpr int64_t kPlaceholder = 2000000000;

}  // namespace

Result<SignatureInfo> read_certificate_info(const std::string& certificate_path, const std::string& password) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(certificate_path));
  KAVRO_TRY(cms::SigningIdentity id, load_identity(canonical, password));
  return signature_info(id.summary());
}

// Answers a count of DER bytes, not hex digits: the layout writes twice as many zeros between the
// angle brackets.
Result<size_t> signature_placeholder_len(const cms::SigningIdentity& id) {
  auto e = cms::signed_size_estimate(id);
  if (!e.ok()) return cms_error(e.error());
  // Half as much again is added to the estimate, since the slot cannot grow once the ranges around
  // it are signed.
  size_t n = e.value() + e.value() / 2;
  // Rounds up to a multiple of 512: an estimate of 3000 becomes 4500, then 4608.
  return (n + 511) / 512 * 512;
}

// Answers the offset of the opening '<' of the first /Contents whose value is exactly `width` zero
// digits; `width` counts hex digits, so callers pass twice the byte length.
std::optional<size_t> find_sig_contents_placeholder(std::string_view b, size_t width) {
  constexpr std::string_view key = "/Contents";
  size_t pos = 0;
  while ((pos = b.find(key, pos)) != std::string_view::npos) {
    size_t i = pos + key.size();
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\r' || b[i] == '\n')) ++i;
    // The bound on the closing '>' is tested before it is read, and also keeps the substr within
    // the buffer. A page's /Contents reference fails at the '<', a completed signature at its
    // non-zero digits.
    if (i < b.size() && b[i] == '<' && i + 1 + width < b.size() && b[i + 1 + width] == '>' &&
        b.substr(i + 1, width).find_first_not_of('0') == std::string_view::npos)
      return i;
    pos += key.size();
  }
  return std::nullopt;
}

// Overwrites the array in place without changing the file's length, so offsets computed before the
// call still hold after it.
std::optional<std::string> patch_byte_range_from(std::string& b, size_t start, const std::array<int64_t, 4>& v) {
  if (start > b.size()) return "Offset /ByteRange fuori dal file";
  size_t key = b.find("/ByteRange", start);
  if (key == std::string::npos) return "Placeholder /ByteRange non trovato nel PDF";
  size_t i = key + 10;
  auto ws = [](char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  while (i < b.size() && ws(b[i])) ++i;
  if (i >= b.size() || b[i] != '[') return "Array /ByteRange malformato";
  size_t close = b.find(']', i + 1);
  if (close == std::string::npos) return "Array /ByteRange senza chiusura";
  // The room between the brackets: the layout's placeholder gives 34 characters, one digit, three
  // ten-digit numbers and three spaces.
  size_t reserved = close - i - 1;
  std::string text = std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " " + std::to_string(v[3]);
  if (text.size() > reserved)
    return "ByteRange reale (" + std::to_string(text.size() + 2) + " byte) eccede lo spazio riservato (" +
           std::to_string(reserved + 2) + " byte)";
  // Shorter numbers are padded with spaces, which PDF allows before the closing bracket, so no
  // later byte moves.
  text.resize(reserved, ' ');
  b.replace(i + 1, reserved, text);
  return std::nullopt;
}

// The order matters: lay out with placeholders, fix the byte range, sign the bytes around
// /Contents, fill in the signature, and only then write the output. An error before the write
// leaves the target untouched.
Result<SignatureInfo> sign_pdf_x509(const SignRequest& rq) {
  KAVRO_TRY(std::string input, path_guard::validate_read_path(rq.path));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(rq.output_path));
  KAVRO_TRY(std::string cert_path, path_guard::validate_read_path(rq.certificate_path));
  struct stat st;
  if (::stat(input.c_str(), &st) != 0) return KavroError::file_not_found(input);
  KAVRO_TRY(cms::SigningIdentity id, load_identity(cert_path, rq.certificate_password));
  cms::CertSummary summary = id.summary();

  // The clock is read once: /M, the box's date line and the signed
  // attributes name the same second.
  const cms::SystemTime now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[64];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
  // An absent or empty reason or location gives an empty string, which appearance_content skips,
  // so the box shows no blank line.
  std::vector<std::string> lines{
      "Firmato da: " + summary.subject,
      "Emesso da: " + summary.issuer,
      "Valido: " + summary.valid_from + " - " + summary.valid_to,
      std::string("Data firma: ") + when,
      rq.reason && !rq.reason->empty() ? "Motivo: " + *rq.reason : "",
      rq.location && !rq.location->empty() ? "Luogo: " + *rq.location : "",
  };
  KAVRO_TRY(size_t n, signature_placeholder_len(id));

  // One read serves the count and the layout, which appends its revision to
  // these bytes: room for it is reserved now, so the file is never copied.
  auto bytes = fs_util::read_file(input, 2 * n + (1 << 16));
  if (!bytes.ok()) return KavroError::io("Lettura PDF fallita: " + bytes.error().message());
  // Counted before the bytes are moved into the layout, which uses the count to number the new
  // field's name.
  size_t existing = find_byte_range_arrays(bytes.value()).size();
  KAVRO_TRY(std::string pdf, lay_out_signature(std::move(bytes.value()), input, lines, rq.sig_page, rq.sig_x, rq.sig_y,
                                               rq.sig_width, rq.sig_height, summary.subject, rq.reason, rq.location, n,
                                               existing, t));

  // The new signature's placeholders are the last ones in the file: an
  // earlier signature that was laid out but never completed has the same
  // placeholders, and its revision must stay as it is.
  std::optional<size_t> o;
  // Each hit is relative to `from`, so `from` is added back; the search resumes one byte past the
  // '<' and the last match stays in `o`.
  for (size_t from = 0; auto next = find_sig_contents_placeholder(std::string_view(pdf).substr(from), 2 * n);) {
    o = from + *next;
    from = *o + 1;
  }
  if (!o) return KavroError::pdf_coded("signature_placeholder_missing", "Placeholder firma non trovato nel PDF");
  const int64_t len = static_cast<int64_t>(pdf.size());
  // Skips the 2n digits and both brackets. With `o` 1000, n 4608 and a 12000-byte file, `after` is
  // 10218 and the range is 0 1000 10218 1782.
  const int64_t after = static_cast<int64_t>(*o + 2 * n + 2);
  std::array<int64_t, 4> range{0, static_cast<int64_t>(*o), after, len - after};
  std::optional<size_t> key;
  // No break here: a later match replaces an earlier one, so the last array still holding
  // placeholders is patched.
  for (const auto& a : find_byte_range_arrays(pdf))
    if (a.values == std::array<int64_t, 4>{0, kPlaceholder, kPlaceholder, kPlaceholder}) key = a.offset;
  if (!key) return KavroError::pdf("Placeholder /ByteRange non trovato nel PDF");
  // Has to precede signing, because the /ByteRange text lies inside the signed bytes.
  if (auto err = patch_byte_range_from(pdf, *key, range)) return KavroError::pdf("Aggiornamento ByteRange fallito: " + *err);

  std::string_view view(pdf);
  // Both brackets and the digits between them stay out of the signed content, which is why
  // /Contents can be filled in afterwards.
  std::array<std::string_view, 2> content{view.substr(0, *o), view.substr(static_cast<size_t>(after))};
  auto cms = cms::sign_detached(id, std::span<const std::string_view>(content), now);
  if (!cms.ok()) return cms_error(cms.error());
  // Compares bytes with bytes; passing it guarantees that the hex digits fit the 2n reserved.
  if (cms.value().size() > n)
    return KavroError::pdf_coded("signature_too_large",
                                 "Firma CMS di " + std::to_string(cms.value().size()) +
                                     " byte: non entra nello spazio riservato di " + std::to_string(n) +
                                     " byte. Il file NON è stato salvato come firmato digitalmente.");
  std::string digits = hex::encode(cms.value());
  // Replaces as many zeros as there are digits and leaves the rest as padding: a 3100-byte
  // signature fills 6200 of 9216 digits.
  pdf.replace(*o + 1, digits.size(), digits);
  // Written beside the target and renamed over it, so that a failure never
  // leaves a half-written file where the user's document was.
  // The signed file holds the document's pages, the signature's among them.
  if (auto w = fs_util::write_file_atomic(output, pdf, fs_util::permission_limit({input}),
                                          output_check::verifier({input, std::nullopt, {rq.sig_page}, {}}));
      !w.ok())
    return KavroError::pdf("Scrittura PDF firmato fallita: " + w.error().message());
  logging::info("kavro_desktop_lib::pdf::sign", "PDF digitally signed with X.509 certificate signer={} incremental={}",
                summary.subject, existing > 0);
  return signature_info(summary);
}

KAVRO_COMMAND(read_certificate_info, [](const commands::Args& a, const commands::Supplied&) -> Result<nlohmann::json> {
  KAVRO_TRY(SignatureInfo info, read_certificate_info(a.text("certificatePath"), a.text("certificatePassword")));
  return info.to_json();
});

// The request is filled by position, so this order must follow SignRequest's fields; swapping two
// of the strings would still compile.
KAVRO_COMMAND(sign_pdf_x509, [](const commands::Args& a, const commands::Supplied&) -> Result<nlohmann::json> {
  SignRequest rq{a.text("path"), a.text("outputPath"), a.text("certificatePath"), a.text("certificatePassword"),
                 a.opt_text("reason"), a.opt_text("location"), a.u32("sigPage"), a.f64("sigX"), a.f64("sigY"),
                 a.f64("sigWidth"), a.f64("sigHeight")};
  KAVRO_TRY(SignatureInfo info, sign_pdf_x509(rq));
  return info.to_json();
});
KAVRO_HELPER_WRITER(sign_pdf_x509);

}  // namespace kavro_desktop_lib::pdf::sign

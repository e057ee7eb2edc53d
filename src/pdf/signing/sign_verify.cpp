// Signature verification on the raw bytes of a PDF: /ByteRange arrays are
// found by scanning, so damaged files and every revision are covered.
#include <sys/stat.h>

#include <functional>

#include "src/cms/signed_data.h"
#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/signing/certification.h"
#include "src/pdf/document/file_windows.h"
#include "src/pdf/document/incremental.h"
#include "src/pdf/signing/sign.h"
#include "src/util/fs_util.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::pdf::sign {

namespace {

// The six characters PDF syntax counts as white space, NUL included. The hex decoder skips them
// and the /SubFilter parser uses them to find where a name ends.
bool is_ws(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
// A delimiter ends a name with no white space in between, so "/adbe.pkcs7.detached/ByteRange"
// yields just the first name.
bool is_delim(char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}';
}

// Strict UTF-8 check for names taken from raw file bytes. They end up in JSON, and nlohmann::json
// by default throws when it serializes invalid UTF-8.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte or 0xF8 and above gives 0, refused below together with a sequence cut off
    // by the end of the string.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!n || i + n > s.size()) return false;
    // Strips the length marker from the lead byte: for n = 2 the mask is 0x1f. C3 A9 starts as 3,
    // then 3 << 6 | 0x29 makes 0xE9.
    uint32_t cp = n == 1 ? c : c & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      cp = cp << 6 | (cc & 0x3f);
    }
    // The smallest code point that needs n bytes. C0 80 decodes to 0, below 0x80, so this overlong
    // form is refused, as are surrogates and values past 0x10ffff.
    static const uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n;
  }
  return true;
}

std::string cms_text(const cms::CmsError& e) { return e.display(); }

}  // namespace

nlohmann::json ByteRangeCoverage::to_json() const {
  nlohmann::json j;
  j["covers_whole_document"] = covers_whole_document;
  j["covered_bytes"] = covered_bytes;
  j["file_size"] = file_size;
  j["unsigned_leading_bytes"] = unsigned_leading_bytes;
  j["unsigned_trailing_bytes"] = unsigned_trailing_bytes;
  j["gap_start"] = gap_start;
  j["gap_end"] = gap_end;
  return j;
}

nlohmann::json SignatureVerification::to_json() const {
  // A missing value is written as null rather than left out, so the reader finds the same keys in
  // each record.
  auto opt = [](const std::optional<std::string>& s) { return s ? nlohmann::json(*s) : nlohmann::json(); };
  nlohmann::json j;
  j["index"] = index;
  j["integrity"] = integrity;
  j["digest_matches"] = digest_matches;
  j["trust_chain_verified"] = trust_chain_verified;
  j["trust_failure"] = trust_failure ? nlohmann::json(cms::chain_failure_text(*trust_failure)) : nlohmann::json();
  j["self_signed"] = self_signed;
  j["signer"] = signer;
  j["issuer"] = issuer;
  j["valid_from"] = valid_from;
  j["valid_to"] = valid_to;
  j["signing_time"] = opt(signing_time);
  j["digest_algorithm"] = opt(digest_algorithm);
  j["sub_filter"] = opt(sub_filter);
  j["byte_range"] = byte_range;
  j["coverage"] = coverage ? coverage->to_json() : nlohmann::json();
  j["detail"] = opt(detail);
  j["revision_appendable"] = revision_appendable;
  j["certification_level"] = certification_level ? nlohmann::json(*certification_level) : nlohmann::json();
  j["certification_broken"] = certification_broken;
  return j;
}

namespace {

// The name that follows "/SubFilter" at `k` of `window`, if well formed.
std::optional<std::string> sub_filter_name_at(std::string_view window, size_t k) {
  // "/SubFilter" is 10 characters long; at least one more byte must follow for there to be a
  // value.
  if (k + 10 >= window.size()) return std::nullopt;
  size_t i = k + 10;
  while (i < window.size() && is_ws(window[i])) ++i;
  // White space before the value is optional, but its slash is not. This also turns away a longer
  // key that merely starts with "/SubFilter", since its next character is no slash.
  if (i >= window.size() || window[i] != '/') return std::nullopt;
  size_t s = ++i;
  while (i < window.size() && !is_ws(window[i]) && !is_delim(window[i])) ++i;
  std::string name(window.substr(s, i - s));
  if (name.empty() || !valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

// Looks for the /SubFilter nearest to the /ByteRange key at `key_offset`, first backwards, then
// forwards. Both searches stop at an "endobj", so a neighbouring object's filter is not taken for
// this signature's. `skipped` widens the reach by the bytes that lie between without counting. The
// name comes back without its slash.
std::optional<std::string> find_sub_filter(std::string_view b, uint64_t key_offset, uint64_t skipped) {
  size_t end = std::min<uint64_t>(key_offset, b.size());
  uint64_t reach = 4096 + skipped;
  size_t start = end > reach ? end - reach : 0;
  std::string_view before = b.substr(start, end - start);
  // Keeps what follows the last "endobj" before the key; 6 is the length of that word.
  if (size_t e = before.rfind("endobj"); e != std::string_view::npos) before = before.substr(e + 6);
  // The last match is the one closest to the key. Once a key is found here its value decides the
  // result, even if malformed: the forward search runs only when there is no key before.
  if (size_t k = before.rfind("/SubFilter"); k != std::string_view::npos) return sub_filter_name_at(before, k);
  // Some signers (pyHanko) write /SubFilter after /ByteRange in the same dictionary.
  std::string_view after = b.substr(end, std::min<uint64_t>(reach, b.size() - end));
  if (size_t e = after.find("endobj"); e != std::string_view::npos) after = after.substr(0, e);
  if (size_t k = after.find("/SubFilter"); k != std::string_view::npos) return sub_filter_name_at(after, k);
  return std::nullopt;
}

// Checks a /ByteRange, read as two offset and length pairs, against the file size and works out
// what it covers. {0, 100, 300, 50} in a file of 400 bytes covers 150 bytes, leaves the gap 100 to
// 300 and has 50 unsigned bytes at the end.
Result<ByteRangeCoverage> byte_range_coverage(const std::array<int64_t, 4>& v, uint64_t size) {
  auto [a, b, c, d] = v;
  if (a < 0 || b < 0 || c < 0 || d < 0) return KavroError::pdf("Array /ByteRange con valori negativi");
  // Tested before the sums below are formed, because signed overflow is undefined. The test itself
  // relies on b and d being non-negative, so it must follow the sign check.
  if (a > INT64_MAX - b || c > INT64_MAX - d) return KavroError::pdf("Array /ByteRange in overflow");
  // Ranges that merely touch (c == a + b) pass here with an empty gap; contents_gap refuses them
  // when a /Contents is needed.
  if (c < a + b) return KavroError::pdf("Le due parti del /ByteRange si sovrappongono");
  if (static_cast<uint64_t>(c + d) > size)
    return KavroError::pdf("Il /ByteRange dichiara " + std::to_string(c + d) + " byte ma il file ne contiene " + std::to_string(size));
  ByteRangeCoverage cov;
  // The gap between the two ranges does not count against this flag; gap_start and gap_end report
  // it separately.
  cov.covers_whole_document = a == 0 && static_cast<uint64_t>(c + d) == size;
  cov.covered_bytes = static_cast<uint64_t>(b + d);
  cov.file_size = size;
  cov.unsigned_leading_bytes = static_cast<uint64_t>(a);
  // Cannot wrap below zero, since c + d was checked against the size above.
  cov.unsigned_trailing_bytes = size - static_cast<uint64_t>(c + d);
  cov.gap_start = static_cast<uint64_t>(a + b);
  cov.gap_end = static_cast<uint64_t>(c);
  return cov;
}

// Decodes the inside of a PDF hex string, skipping white space even between the two digits of a
// byte. "30 8" gives the bytes 0x30 0x80. Zeros that pad the string are decoded too; contents_blob
// cuts them off.
Result<std::string> decode_pdf_hex(std::string_view t) {
  std::string out;
  // The pending first digit of a byte, or -1 when the next digit starts a new one.
  int high = -1;
  for (char ch : t) {
    if (is_ws(ch)) continue;
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10 : -1;
    if (v < 0) return KavroError::pdf("Il blob /Contents contiene caratteri non esadecimali");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // PDF reads a missing last digit as 0.
  if (high >= 0) out.push_back(static_cast<char>(high << 4));
  return out;
}

// Length of a DER element, header included, from its tag and length bytes alone. 30 82 01 0A has n
// = 2 length bytes worth 266, so 270 in total. The result may exceed `b`; the caller has to
// compare.
std::optional<size_t> der_total_len(std::string_view b) {
  if (b.size() < 2) return std::nullopt;
  uint8_t l = static_cast<uint8_t>(b[1]);
  if (l < 0x80) return static_cast<size_t>(l) + 2;
  size_t n = l - 0x80;
  // n is 0 for the byte 0x80, BER's indefinite length, which has no place in DER; contents_blob
  // handles that case itself. Four length bytes at most keep `len` within 32 bits.
  if (n < 1 || n > 4 || b.size() < n + 2) return std::nullopt;
  size_t len = 0;
  for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<uint8_t>(b[2 + i]);
  return len + n + 2;
}

namespace {

// The signature's DER from the bytes the /ByteRange leaves out (its
// /Contents string, angle brackets included).
Result<std::string> contents_blob(std::string_view gap) {
  // front and back need a non-empty view; contents_gap refuses gaps of fewer than two bytes.
  if (gap.front() != '<' || gap.back() != '>')
    return KavroError::pdf("La finestra esclusa dal /ByteRange non contiene una stringa esadecimale /Contents");
  KAVRO_TRY(std::string blob, decode_pdf_hex(gap.substr(1, gap.size() - 2)));
  // 0x30 is the tag of a SEQUENCE, the outer element of a CMS structure.
  if (blob.empty() || static_cast<uint8_t>(blob[0]) != 0x30) return KavroError::pdf("Il blob /Contents non è una struttura DER PKCS#7");
  auto len = der_total_len(blob);
  if (!len && blob.size() > 1 && static_cast<uint8_t>(blob[1]) == 0x80) {
    // NSS-based signers (poppler, LibreOffice) write the CMS in BER with
    // indefinite lengths: measure it as BER and verify its DER form.
    if (auto ber = cms::ber_total_len(blob))
      if (auto der = cms::ber_content_info_to_der(std::string_view(blob).substr(0, *ber))) return *der;
  }
  if (!len) return KavroError::pdf("Lunghezza DER del blob PKCS#7 illeggibile");
  if (*len > blob.size()) return KavroError::pdf("Il blob PKCS#7 è troncato");
  // Signers reserve more room than they use and fill the rest with zeros, so what follows the DER
  // element is dropped.
  blob.resize(*len);
  return blob;
}

// The gap a valid /ByteRange leaves for its /Contents, or why there is none.
Result<std::pair<uint64_t, uint64_t>> contents_gap(const std::array<int64_t, 4>& v, uint64_t size) {
  KAVRO_TRY(ByteRangeCoverage cov, byte_range_coverage(v, size));
  // Two bytes at least, for the angle brackets that contents_blob looks at.
  if (!(cov.gap_end > cov.gap_start + 1) || cov.gap_end > size)
    return KavroError::pdf("Il /ByteRange non lascia spazio per il blob /Contents");
  return std::make_pair(cov.gap_start, cov.gap_end);
}

}  // namespace

Result<std::string> extract_contents_blob(std::string_view bytes, const std::array<int64_t, 4>& v) {
  KAVRO_TRY(auto gap, contents_gap(v, bytes.size()));
  return contents_blob(bytes.substr(gap.first, gap.second - gap.first));
}

// The two signed ranges as views into `bytes`, so the caller's buffer must outlive the result. The
// coverage check comes first because substr throws on an offset past the end.
Result<std::array<std::string_view, 2>> extract_covered_bytes(std::string_view bytes, const std::array<int64_t, 4>& v) {
  KAVRO_TRY(ByteRangeCoverage cov, byte_range_coverage(v, bytes.size()));
  (void)cov;
  return std::array<std::string_view, 2>{bytes.substr(static_cast<size_t>(v[0]), static_cast<size_t>(v[1])),
                                         bytes.substr(static_cast<size_t>(v[2]), static_cast<size_t>(v[3]))};
}

namespace {

// The bytes of the file being checked: in memory, or read from the file
// through a bounded buffer.
struct SignedFile {
  uint64_t size = 0;
  // The request may run past the end of the file: sub_filter_of asks for a fixed stretch after the
  // key.
  std::function<Result<std::string>(uint64_t offset, uint64_t length)> read;
  // Hands [offset, offset + length) over in pieces.
  std::function<Status(uint64_t offset, uint64_t length, const std::function<void(std::string_view)>&)> feed;
};

// The lambdas copy the view, not the bytes, so the buffer must outlive the SignedFile.
SignedFile in_memory(std::string_view bytes) {
  SignedFile f;
  f.size = bytes.size();
  f.read = [bytes](uint64_t offset, uint64_t length) -> Result<std::string> {
    // substr would throw for an offset past the end; a length past the end is merely cut short.
    if (offset >= bytes.size()) return std::string();
    return std::string(bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
  };
  f.feed = [bytes](uint64_t offset, uint64_t length, const std::function<void(std::string_view)>& consume) -> Status {
    // No offset test here: verify_in feeds ranges only after byte_range_coverage has accepted
    // them.
    consume(bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length)));
    return ok_status();
  };
  return f;
}

// The lambdas hold `file` by reference, so it must outlive the SignedFile.
SignedFile in_file(const file_windows::FileWindows& file) {
  SignedFile f;
  f.size = file.size();
  f.read = [&file](uint64_t offset, uint64_t length) { return file.read(offset, length); };
  f.feed = [&file](uint64_t offset, uint64_t length, const std::function<void(std::string_view)>& consume) {
    return file.feed(offset, length, consume);
  };
  return f;
}

// A signature's DER is some kilobytes (tens with its chain and time
// stamps); a /Contents gap larger than this is not read.
constexpr uint64_t kMaxContentsGap = 64ull << 20;

// The /SubFilter of the signature whose key stands at `key` (see
// find_sub_filter): the 4096 bytes before the key and those after it, the
// /Contents gap left out, so no more than that is read.
Result<std::optional<std::string>> sub_filter_of(const SignedFile& f, uint64_t key, const std::array<int64_t, 4>& v,
                                                 uint64_t skipped) {
  const uint64_t reach = 4096;
  // The subtraction is capped at `key`, so a key near the start of the file gives 0 instead of
  // wrapping around.
  const uint64_t lo = key - std::min<uint64_t>(key, reach + skipped);
  std::string window;
  if (skipped > 0) {
    // A nonzero `skipped` means verify_in has checked that v[0] + v[1] does not overflow and that
    // the gap ends at or before the key.
    const uint64_t gap_start = static_cast<uint64_t>(v[0] + v[1]), gap_end = static_cast<uint64_t>(v[2]);
    if (lo < gap_start) {
      KAVRO_TRY(std::string head, f.read(lo, std::min(gap_start, key) - lo));
      window += head;
    }
    // With the key at 30000 and a gap from 6000 to 26000, `lo` is 5904: 96 bytes come from before
    // the gap and 4000 from after it, 4096 in all.
    const uint64_t from = std::max(lo, gap_end);
    KAVRO_TRY(std::string rest, f.read(from, key - from));
    window += rest;
  } else {
    KAVRO_TRY(std::string head, f.read(lo, key - lo));
    window += head;
  }
  // The forward stretch grows with `skipped` too, but by 64 KiB at most, so this read asks for no
  // more than 69632 bytes.
  const uint64_t after = reach + std::min<uint64_t>(skipped, 64 << 10);
  KAVRO_TRY(std::string tail, f.read(key, after));
  // The key's place in the joined window, which differs from its file offset once the gap is left
  // out.
  const size_t key_in_window = window.size();
  window += tail;
  return find_sub_filter(window, key_in_window, after - reach);
}

// Makes one record per array, in order. A failure ends that record alone, with its reason in
// `detail`, and keeps the fields filled so far; this is why the cheap facts are gathered before
// the cryptographic check.
std::vector<SignatureVerification> verify_in(const SignedFile& f, const std::vector<ByteRangeArray>& arrays,
                                             const cms::RootStore& roots, cms::SystemTime now) {
  std::vector<SignatureVerification> out;
  for (size_t i = 0; i < arrays.size(); ++i) {
    SignatureVerification r;
    r.index = static_cast<uint32_t>(i);
    r.byte_range = arrays[i].values;
    // Moves `r` away, so each call must be followed by `continue`.
    auto finish = [&](const KavroError& e) {
      r.detail = e.message();
      out.push_back(std::move(r));
    };
    // The signature's own /Contents often stands between /SubFilter and
    // /ByteRange (poppler reserves tens of kilobytes there); the 4096-byte
    // reach does not count it.
    uint64_t skipped = 0;
    // Plain copies, not a structured binding: the ranges' reader below
    // captures them, which clang 14 refuses for bindings.
    const int64_t a = r.byte_range[0], b = r.byte_range[1], c = r.byte_range[2], d = r.byte_range[3];
    // This runs before byte_range_coverage, on unchecked numbers, so it guards its own sums. A gap
    // that ends after the key does not lie between it and an earlier /SubFilter, and leaves
    // `skipped` at 0.
    if (a >= 0 && b >= 0 && c >= 0 && a <= INT64_MAX - b && c >= a + b && static_cast<uint64_t>(c) <= arrays[i].offset)
      skipped = static_cast<uint64_t>(c - (a + b));
    auto sub_filter = sub_filter_of(f, arrays[i].offset, r.byte_range, skipped);
    if (!sub_filter.ok()) {
      finish(sub_filter.error());
      continue;
    }
    r.sub_filter = sub_filter.value();
    auto cov = byte_range_coverage(r.byte_range, f.size);
    if (!cov.ok()) {
      finish(cov.error());
      continue;
    }
    r.coverage = cov.value();
    auto blob = [&]() -> Result<std::string> {
      KAVRO_TRY(auto gap, contents_gap(r.byte_range, f.size));
      if (gap.second - gap.first > kMaxContentsGap) return KavroError::pdf("Il blob /Contents è troppo grande");
      KAVRO_TRY(std::string text, f.read(gap.first, gap.second - gap.first));
      return contents_blob(text);
    }();
    if (!blob.ok()) {
      finish(blob.error());
      continue;
    }
    auto fill = [&](const cms::CertSummary& s) {
      r.signer = s.subject;
      r.issuer = s.issuer;
      r.valid_from = s.valid_from;
      r.valid_to = s.valid_to;
      r.self_signed = s.self_signed;
    };
    // Names the signer before the checks that may end the record, so an unsupported or failed
    // signature still shows who made it. An unreadable certificate is no error at this point.
    if (auto cert = cms::signer_certificate(blob.value()); cert.ok())
      if (auto s = cms::certificate_summary(cert.value()); s.ok()) fill(s.value());
    // A missing /SubFilter compares unequal to both names, so it ends here as well, reported as
    // "assente".
    if (r.sub_filter != "adbe.pkcs7.detached" && r.sub_filter != "ETSI.CAdES.detached") {
      finish(KavroError::pdf("Tipo di firma non verificabile in-app (/SubFilter: " + r.sub_filter.value_or("assente") + ")"));
      continue;
    }
    // The two signed ranges, in file order, read as the digest goes.
    std::optional<KavroError> read_failure;
    auto signed_bytes = [&](const std::function<void(std::string_view)>& piece) {
      for (auto [from, length] : {std::pair{a, b}, std::pair{c, d}}) {
        auto fed = f.feed(static_cast<uint64_t>(from), static_cast<uint64_t>(length), piece);
        if (!fed.ok() && !read_failure) read_failure = fed.error();
      }
    };
    auto verified = cms::verify_detached(blob.value(), cms::SignedBytes(signed_bytes));
    if (read_failure) {
      finish(KavroError::io("Lettura PDF fallita: " + read_failure->message()));
      continue;
    }
    if (!verified.ok()) {
      finish(KavroError::pdf("Verifica crittografica non riuscita: " + cms_text(verified.error())));
      continue;
    }
    const cms::VerifiedSignature& v = verified.value();
    fill(v.summary);
    r.signing_time = v.signing_time;
    r.digest_algorithm = v.digest_algorithm;
    // Both must hold: the digest ties the signature to the document's bytes, the signature value
    // ties it to the signer's key. The chain is judged only then, and an untrusted chain leaves
    // the integrity "intact".
    if (v.digest_matches && v.signature_valid) {
      r.integrity = "intact";
      r.digest_matches = true;
      cms::ChainResult chain = cms::verify_chain(v.certificate_der, v.chain, roots, now);
      r.trust_chain_verified = chain.trusted;
      r.trust_failure = chain.failure;
    } else {
      r.integrity = "broken";
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace

std::vector<SignatureVerification> verify_signatures(std::string_view bytes, const cms::RootStore& roots,
                                                     cms::SystemTime now) {
  return verify_in(in_memory(bytes), find_byte_range_arrays(bytes), roots, now);
}

// Problems with the path or with opening and scanning the file fail the whole call, while a
// problem with one signature goes into its record. A file without a /ByteRange array gives an
// empty list.
Result<std::vector<SignatureVerification>> verify_pdf_signature(const std::string& path) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(path));
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0) return KavroError::file_not_found(canonical);
  // Read through a bounded buffer: a file of gigabytes is never held whole.
  auto file = file_windows::FileWindows::open(canonical);
  if (!file.ok()) return KavroError::io("Lettura PDF fallita: " + file.error().message());
  auto found = find_byte_range_arrays(*file);
  if (!found.ok()) return KavroError::io("Lettura PDF fallita: " + found.error().message());
  std::vector<SignatureVerification> records;
  // With nothing to verify, the system's root store is not opened.
  if (!found->arrays.empty()) {
    // Roots are found by subject as each chain asks for them.
    auto roots = cms::system_root_store();
    // The clock is read once, so the chains of one file are judged at the same moment.
    records = verify_in(in_file(*file), found->arrays, *roots, std::chrono::system_clock::now());
    // The page warns before a change on a file that cannot take one as a revision.
    const bool appendable = records.empty() || incremental::can_append_file(canonical);
    for (auto& r : records) {
      r.revision_appendable = appendable;
      // Without a DocMDP mention in the file the certification lookup is skipped and both
      // certification fields keep their defaults.
      if (!found->mentions_docmdp) continue;
      if (auto cert = certification::of_signature_in_file(canonical, file->size(), r.byte_range)) {
        r.certification_level = cert->level;
        r.certification_broken = cert->broken;
      }
    }
    logging::info("kavro_desktop_lib::pdf::sign", "PDF signature verification completed signatures={}", records.size());
  }
  return records;
}

KAVRO_COMMAND(verify_pdf_signature, [](const commands::Args& a, const commands::Supplied&) -> Result<nlohmann::json> {
  KAVRO_TRY(auto records, verify_pdf_signature(a.text("path")));
  // Starts as an explicit array because a default json value is null, which is what a file without
  // signatures would otherwise return.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : records) out.push_back(r.to_json());
  return out;
});

}  // namespace kavro_desktop_lib::pdf::sign

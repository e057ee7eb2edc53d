/*
 * Splits a DER certificate into its fields and turns names and times into display text.
 * parse_certificate copies the input once, walks the fields in their fixed order and leaves the
 * optional extensions to read_extensions; it checks structure and verifies no signature. Names and
 * times stay encoded in the Certificate. summarize later passes them to display_name and
 * decode_time, which parse them again and give an empty text for what they cannot read.
 * string_value picks the decoder by string tag for both display_name and its fallback rfc4514.
 */
#include "src/cms/certificate.h"

#include <cstdio>

#include "src/cms/oids.h"
#include "src/util/hex.h"

namespace kavro_desktop_lib::cms {

namespace {

using der::Error;
using der::Reader;
using der::Tlv;

// Decoded Extension fields the layer uses.
void read_extensions(der::View content, Certificate& c, Error* err, bool* ok) {
  // The frame of each extension is read strictly and an error there fails the certificate, while
  // the values inside are read leniently with their own discarded Error. Extensions with other
  // OIDs are passed over.
  Reader exts(content);
  bool ski_seen = false;
  while (!exts.empty()) {
    auto ext = exts.expect(der::kSequence, "Extension", err);
    if (!ext) return void(*ok = false);
    Reader f(ext->content);
    auto id = f.expect(der::kOid, "Extension id", err);
    if (!id) return void(*ok = false);
    // The critical flag may be absent, since DER omits a default of false; when present it is
    // stepped over and its value is not kept.
    if (f.peek() == der::kBoolean && !f.next(err)) return void(*ok = false);
    auto value = f.expect(der::kOctetString, "Extension value", err);
    if (!value || !f.empty()) {
      // When the value itself was read, no reader has reported an error, so the text for leftover
      // bytes is set here.
      if (value) err->what = "Extension: trailing data";
      return void(*ok = false);
    }
    std::string oid = der::oid_text(id->content).value_or("");
    // The first occurrence wins, even if its value is unreadable, because the flag is set before
    // the value is parsed.
    if (oid == oids::kSubjectKeyIdentifier && !ski_seen) {
      ski_seen = true;
      Error ignored;
      auto ki = der::parse_single(value->content, &ignored);
      if (ki && ki->tag == der::kOctetString) c.subject_key_id = ki->content;
    } else if (oid == oids::kBasicConstraints) {
      Error ignored;
      auto seq = der::parse_single(value->content, &ignored);
      // An empty SEQUENCE leaves this false, so is_ca then holds false rather than staying unset:
      // content 30 00 gives false, 30 03 01 01 FF gives true.
      bool ca = false;
      if (seq && seq->tag == der::kSequence) {
        Reader b(seq->content);
        if (b.peek() == der::kBoolean) {
          auto flag = b.next(&ignored);
          ca = flag && flag->content.size() == 1 && flag->content[0] != 0;
        }
      }
      c.is_ca = ca;
    } else if (oid == oids::kExtendedKeyUsage) {
      // Set before the list is parsed: an extension without readable purposes still counts as
      // present, and eku_allows in chain.cpp then refuses each purpose instead of treating the
      // certificate as unrestricted.
      c.has_eku = true;
      Error ignored;
      auto seq = der::parse_single(value->content, &ignored);
      if (seq && seq->tag == der::kSequence) {
        Reader e(seq->content);
        while (!e.empty()) {
          auto p = e.next(&ignored);
          if (!p) break;
          if (p->tag == der::kOid) c.eku.push_back(der::oid_text(p->content).value_or(""));
        }
      }
    }
  }
}

// UTF-8 with invalid sequences replaced by U+FFFD.
std::string sanitize_utf8(der::View in) {
  std::string out;
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool good = n > 0 && i + n <= in.size();
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (size_t k = 1; good && k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(in[i + k]);
      if ((cc >> 6) != 2) good = false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    if (good) {
      // Smallest code point for each length, which rejects overlong forms. C0 80 decodes to 0,
      // below 0x80, so C0 becomes U+FFFD; 80 is then looked at alone and becomes a second one.
      static const uint32_t min_for[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < min_for[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) good = false;
    }
    if (good) {
      out.append(in.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Advances one byte only, so a valid character right after a broken lead byte is still
      // found.
      ++i;
    }
  }
  return out;
}

// Expects a code point up to 0x10FFFF that is no surrogate; bmp_to_utf8 ensures this. Example:
// 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Reads big-endian 16-bit units and joins surrogate pairs: D83D DE00 gives 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, and an odd byte count gives
// no text.
std::optional<std::string> bmp_to_utf8(der::View in) {
  if (in.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 2) {
    uint32_t u = (static_cast<unsigned char>(in[i]) << 8) | static_cast<unsigned char>(in[i + 1]);
    if (u >= 0xd800 && u <= 0xdbff && i + 3 < in.size()) {
      uint32_t lo = (static_cast<unsigned char>(in[i + 2]) << 8) | static_cast<unsigned char>(in[i + 3]);
      if (lo >= 0xdc00 && lo <= 0xdfff) {
        append_utf8(out, 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00));
        // Steps over the low half; the loop header adds the other two bytes.
        i += 2;
        continue;
      }
    }
    append_utf8(out, (u >= 0xd800 && u <= 0xdfff) ? 0xfffd : u);
  }
  return out;
}

// A directory-string value as text, or nothing for other value types.
std::optional<std::string> string_value(const Tlv& v) {
  switch (v.tag) {
    case der::kUtf8String: case der::kPrintableString: case der::kTeletexString:
    case der::kIa5String: case der::kVisibleString:
      return sanitize_utf8(v.content);
    case der::kBmpString:
      return bmp_to_utf8(v.content);
    default:
      return std::nullopt;
  }
}

// Null tells rfc4514 to write the dotted OID and the hexadecimal form of the value.
const char* short_name(const std::string& oid) {
  if (oid == "2.5.4.3") return "CN";
  if (oid == "2.5.4.7") return "L";
  if (oid == "2.5.4.8") return "ST";
  if (oid == "2.5.4.10") return "O";
  if (oid == "2.5.4.11") return "OU";
  if (oid == "2.5.4.6") return "C";
  if (oid == "2.5.4.9") return "STREET";
  if (oid == "0.9.2342.19200300.100.1.25") return "DC";
  if (oid == "0.9.2342.19200300.100.1.1") return "UID";
  return nullptr;
}

std::string rfc4514_escape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';' ||
                   (i == 0 && (c == '#' || c == ' ')) || (i + 1 == s.size() && c == ' ');
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (special) out += '\\';
    out += c;
  }
  return out;
}

std::string rfc4514(der::View name) {
  Error e;
  auto seq = der::parse_single(name, &e);
  if (!seq) return {};
  std::vector<std::string> rdns;
  Reader r(seq->content);
  while (!r.empty()) {
    auto set = r.next(&e);
    if (!set) break;
    std::string rdn;
    Reader a(set->content);
    while (!a.empty()) {
      auto atv = a.next(&e);
      if (!atv) break;
      Reader f(atv->content);
      auto type = f.next(&e);
      auto value = f.next(&e);
      if (!type || !value) break;
      std::string oid = der::oid_text(type->content).value_or("?");
      const char* sn = short_name(oid);
      std::string text;
      // Readable text is used only with a known short name. Otherwise the whole encoding, tag and
      // length included, is written after '#', so the value's type is not lost.
      if (auto s = string_value(*value); s && sn) {
        text = rfc4514_escape(*s);
      } else {
        text = "#" + hex::encode(value->whole, true);
      }
      // Attributes of one set are joined by '+', while separate sets are joined by ',' below.
      if (!rdn.empty()) rdn += "+";
      rdn += (sn ? sn : oid) + "=" + text;
    }
    rdns.push_back(rdn);
  }
  std::string out;
  // RFC 4514 writes the last RDN first: C=IT, O=Acme, CN=Ann in the encoding comes out as
  // "CN=Ann,O=Acme,C=IT".
  for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
    if (!out.empty()) out += ",";
    out += *it;
  }
  return out;
}

bool two_digits(der::View s, size_t at, int& v) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

}  // namespace

CmsResult<Certificate> parse_certificate(der::View input) {
  Certificate c;
  auto buffer = std::make_shared<der::Bytes>(input);
  c.buffer = buffer;
  // Parsing runs on the copy, not on `input`: the views stored in c must point into the buffer
  // that c keeps alive.
  der::View data(*buffer);
  Error e;
  // Reads e when called, so e.what must be set before each bad() that follows a check made by
  // hand.
  auto bad = [&]() { return CmsError::invalid_cms("certificato: " + e.what); };
  auto cert = der::parse_single(data, &e);
  if (!cert) return bad();
  if (cert->tag != der::kSequence) {
    e.what = "not a SEQUENCE";
    return bad();
  }
  c.der = cert->whole;
  Reader top(cert->content);
  auto tbs = top.expect(der::kSequence, "TBSCertificate", &e);
  if (!tbs) return bad();
  auto sig_alg = top.expect(der::kSequence, "signatureAlgorithm", &e);
  if (!sig_alg) return bad();
  // The signature must be present but is not stored.
  if (!top.expect(der::kBitString, "signatureValue", &e)) return bad();
  if (!top.empty()) {
    e.what = "trailing data in Certificate";
    return bad();
  }
  {
    Reader alg(sig_alg->content);
    auto id = alg.expect(der::kOid, "signatureAlgorithm", &e);
    if (!id) return bad();
    c.signature_algorithm = der::oid_text(id->content).value_or("");
  }
  Reader t(tbs->content);
  // The version field is optional because version 1 is its default; it is stepped over.
  if (t.peek() == der::context(0, true) && !t.next(&e)) return bad();
  auto serial = t.expect(der::kInteger, "serialNumber", &e);
  if (!serial) return bad();
  c.serial = serial->content;
  if (!t.expect(der::kSequence, "signature", &e)) return bad();
  auto issuer = t.expect(der::kSequence, "issuer", &e);
  if (!issuer) return bad();
  // Whole encodings are kept for names because display_name parses from the outer tag and
  // names_equal compares the bytes.
  c.issuer = issuer->whole;
  auto validity = t.expect(der::kSequence, "validity", &e);
  if (!validity) return bad();
  {
    Reader v(validity->content);
    // Any tag passes here; decode_time checks the type and digits later, so an odd date does not
    // fail the parse.
    auto nb = v.next(&e);
    if (!nb) return bad();
    auto na = v.next(&e);
    if (!na) return bad();
    c.not_before = *nb;
    c.not_after = *na;
  }
  auto subject = t.expect(der::kSequence, "subject", &e);
  if (!subject) return bad();
  c.subject = subject->whole;
  auto spki = t.expect(der::kSequence, "subjectPublicKeyInfo", &e);
  if (!spki) return bad();
  c.spki = spki->whole;
  {
    Reader s(spki->content);
    auto alg = s.expect(der::kSequence, "SPKI algorithm", &e);
    if (!alg) return bad();
    Reader a(alg->content);
    auto id = a.expect(der::kOid, "SPKI algorithm", &e);
    if (!id) return bad();
    c.spki_algorithm = der::oid_text(id->content).value_or("");
    // Absent parameters and an explicit NULL stay distinct: the first leaves spki_params unset,
    // the second stores 05 00.
    if (!a.empty()) {
      auto params = a.next(&e);
      if (!params) return bad();
      c.spki_params = params->whole;
    }
    auto bits = s.expect(der::kBitString, "subjectPublicKey", &e);
    if (!bits) return bad();
    // Must come before substr(1), which throws on an empty view. The first octet counts unused
    // bits and is cut off; the key bytes follow it.
    if (bits->content.empty()) {
      e.what = "empty subjectPublicKey";
      return bad();
    }
    c.public_key = bits->content.substr(1);
  }
  // What remains is optional. Fields other than [3], such as the unique identifiers, must be
  // well-formed but are skipped.
  while (!t.empty()) {
    auto field = t.next(&e);
    if (!field) return bad();
    if (field->tag == der::context(3, true)) {
      auto seq = der::parse_single(field->content, &e);
      if (!seq || seq->tag != der::kSequence) {
        // A failed parse_single has already filled e.what; a wrong tag has not.
        if (seq) e.what = "extensions: not a SEQUENCE";
        return bad();
      }
      bool ok = true;
      read_extensions(seq->content, c, &e, &ok);
      if (!ok) return bad();
    }
  }
  return c;
}

std::string display_name(der::View name) {
  Error e;
  auto seq = der::parse_single(name, &e);
  if (!seq) return {};
  Reader r(seq->content);
  while (!r.empty()) {
    auto set = r.next(&e);
    if (!set) break;
    Reader a(set->content);
    while (!a.empty()) {
      auto atv = a.next(&e);
      if (!atv) break;
      Reader f(atv->content);
      auto type = f.next(&e);
      auto value = f.next(&e);
      // An unusable attribute is skipped, not fatal, so a later common name can still serve.
      if (!type || !value || type->tag != der::kOid) continue;
      if (der::oid_text(type->content).value_or("") != oids::kCommonName) continue;
      auto text = string_value(*value);
      if (!text) continue;
      // A common name made of blanks would show as nothing, so it is passed over; a usable one is
      // returned untrimmed.
      if (text->find_first_not_of(" \t\n\v\f\r") != std::string::npos) return *text;
    }
  }
  return rfc4514(name);
}

bool names_equal(der::View a, der::View b) {
  // Both are whole Name encodings; equal encodings mean the same RDNs with the
  // same attributes, string tags and bytes.
  return a == b;
}

std::optional<std::string> decode_time(const Tlv& v) {
  der::View s = v.content;
  int year = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  size_t p = 0;
  if (v.tag == der::kUtcTime) {
    // Accepts just the form YYMMDDHHMMSSZ, without time offsets or omitted seconds.
    if (s.size() != 13 || s[12] != 'Z') return std::nullopt;
    int yy;
    if (!two_digits(s, 0, yy)) return std::nullopt;
    // The two-digit year pivots at 50: 49 means 2049 and 50 means 1950.
    year = yy < 50 ? 2000 + yy : 1900 + yy;
    p = 2;
  } else if (v.tag == der::kGeneralizedTime) {
    if (s.size() < 15 || s.back() != 'Z') return std::nullopt;
    int hi, lo;
    if (!two_digits(s, 0, hi) || !two_digits(s, 2, lo)) return std::nullopt;
    year = hi * 100 + lo;
    p = 4;
    if (s.size() > 15) {  // fractional seconds: ".d+" without trailing zero
      // The shortest fraction has 17 characters, as in "20240101120000.5Z". The fraction is
      // checked but left out of the result.
      if (s[14] != '.' || s.size() < 17 || s[s.size() - 2] == '0') return std::nullopt;
      for (size_t i = 15; i + 1 < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!two_digits(s, p, mo) || !two_digits(s, p + 2, d) || !two_digits(s, p + 4, h) ||
      !two_digits(s, p + 6, mi) || !two_digits(s, p + 8, sec))
    return std::nullopt;
  // February is listed with 29 days; the leap test below removes the 29th in ordinary years, so
  // 1900-02-29 fails and 2000-02-29 passes.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 || sec > 59)
    return std::nullopt;
  char buf[64];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, mo, d, h, mi, sec);
  return std::string(buf);
}

std::optional<std::string> decode_time(der::View encoded) {
  Error e;
  auto t = der::parse_single(encoded, &e);
  if (!t) return std::nullopt;
  return decode_time(*t);
}

CertSummary summarize(const Certificate& c) {
  CertSummary s;
  s.subject = display_name(c.subject);
  s.issuer = display_name(c.issuer);
  s.valid_from = decode_time(c.not_before).value_or("");
  s.valid_to = decode_time(c.not_after).value_or("");
  // Tells that both names are byte for byte the same, not that the certificate's key signed it.
  s.self_signed = names_equal(c.subject, c.issuer);
  return s;
}

CmsResult<CertSummary> certificate_summary(der::View der) {
  KAVRO_TRY(Certificate c, parse_certificate(der));
  return summarize(c);
}

}  // namespace kavro_desktop_lib::cms

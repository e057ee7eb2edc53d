/*
 * Strict DER reading and writing over byte strings. Reader walks a buffer one element at a time
 * and hands out Tlv views into it, so the buffer must outlive them; nested structures are read by
 * starting another Reader on an element's content. The writers work the other way, from the inside
 * out, each wrapping finished content through tlv. OIDs and integers have a converter for each
 * direction, working on content bytes without tag and length when decoding.
 */
#include "src/cms/der.h"

#include <charconv>

namespace kavro_desktop_lib::cms::der {

// pos_ moves only once every check has passed, so after a failure the reader still stands at the
// same element.
std::optional<Tlv> Reader::next(Error* err) {
  auto fail = [&](const char* text) -> std::optional<Tlv> {
    if (err) err->what = text;
    return std::nullopt;
  };
  if (pos_ >= data_.size()) return fail("unexpected end of data");
  size_t p = pos_;
  uint8_t tag = static_cast<uint8_t>(data_[p++]);
  if ((tag & 0x1f) == 0x1f) return fail("high tag numbers are not supported");
  if (p >= data_.size()) return fail("missing length");
  uint8_t first = static_cast<uint8_t>(data_[p++]);
  size_t len = 0;
  if (first < 0x80) {
    len = first;
  } else if (first == 0x80) {
    return fail("indefinite length is not DER");
  } else {
    size_t n = first & 0x7f;
    // Four length bytes at most keep the shifts below within 32 bits, so len cannot overflow.
    if (n > 4) return fail("length too large");
    if (data_.size() - p < n) return fail("truncated length");
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<uint8_t>(data_[p + i]);
    // DER wants the shortest form: 81 7F is refused because 127 fits in one byte, 82 00 80 for its
    // leading zero, while 81 80 gives 128.
    if (static_cast<uint8_t>(data_[p]) == 0 || len < 0x80) return fail("non-minimal length encoding");
    p += n;
  }
  // Subtracting is sound because p never exceeds the size; p + len could wrap where size_t is
  // narrow.
  if (data_.size() - p < len) return fail("element runs past the end of data");
  Tlv t;
  t.tag = tag;
  t.content = data_.substr(p, len);
  t.whole = data_.substr(pos_, p + len - pos_);
  pos_ = p + len;
  return t;
}

// A wrong tag is reported after next() has moved on, so the element is consumed even though the
// call fails; use peek() to test for optional elements.
std::optional<Tlv> Reader::expect(uint8_t tag, const char* what, Error* err) {
  auto t = next(err);
  if (!t) {
    if (err) err->what = std::string(what) + ": " + err->what;
    return std::nullopt;
  }
  if (t->tag != tag) {
    if (err) {
      char buf[64];
      snprintf(buf, sizeof buf, ": unexpected tag 0x%02x (expected 0x%02x)", t->tag, tag);
      err->what = std::string(what) + buf;
    }
    return std::nullopt;
  }
  return t;
}

std::optional<Tlv> parse_single(View data, Error* err) {
  Reader r(data);
  auto t = r.next(err);
  if (!t) return std::nullopt;
  if (!r.empty()) {
    if (err) err->what = "trailing data after the element";
    return std::nullopt;
  }
  return t;
}

Bytes encode_length(size_t len) {
  Bytes out;
  if (len < 0x80) {
    out.push_back(static_cast<char>(len));
    return out;
  }
  Bytes digits;
  // Builds big-endian digits by prepending the lowest byte each round: 300 becomes 01 2C, giving
  // 82 01 2C with the count byte.
  for (size_t v = len; v; v >>= 8) digits.insert(digits.begin(), static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(0x80 | digits.size()));
  return out + digits;
}

Bytes tlv(uint8_t tag, View content) {
  Bytes out(1, static_cast<char>(tag));
  out += encode_length(content.size());
  out.append(content);
  return out;
}

Bytes sequence(std::initializer_list<View> parts) {
  Bytes body;
  for (View p : parts) body.append(p);
  return tlv(kSequence, body);
}

// Leading zeros are dropped, then one is put back if the top bit would make the number negative:
// 00 00 80 becomes content 00 80. Empty input encodes zero.
Bytes integer_from_unsigned(View be) {
  size_t i = 0;
  while (i + 1 < be.size() && be[i] == 0) ++i;
  Bytes c(be.substr(i));
  if (c.empty()) c.push_back('\0');
  if (static_cast<uint8_t>(c[0]) & 0x80) c.insert(c.begin(), '\0');
  return tlv(kInteger, c);
}

Bytes integer(int64_t v) {
  Bytes c;
  bool more = true;
  while (more) {
    uint8_t byte = static_cast<uint8_t>(v & 0xff);
    v >>= 8;
    c.insert(c.begin(), static_cast<char>(byte));
    // Stop once the rest is pure sign extension and the last byte shows that sign. 128 leaves v at
    // 0 but byte 80 reads as negative, so 00 is added; -128 stops at the single byte 80.
    more = !((v == 0 && !(byte & 0x80)) || (v == -1 && (byte & 0x80)));
  }
  return tlv(kInteger, c);
}

// Expects well-formed dotted text; a part that does not start with a digit counts as 0. "1.2.840"
// gives 2A 86 48: 1 * 40 + 2 = 42, then 840 = 6 * 128 + 72 in base 128.
Bytes oid_content(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  size_t p = 0;
  while (p <= dotted.size()) {
    size_t q = dotted.find('.', p);
    if (q == std::string_view::npos) q = dotted.size();
    uint64_t v = 0;
    std::from_chars(dotted.data() + p, dotted.data() + q, v);
    arcs.push_back(v);
    p = q + 1;
  }
  Bytes c;
  auto base128 = [&](uint64_t v) {
    Bytes tmp;
    tmp.insert(tmp.begin(), static_cast<char>(v & 0x7f));
    for (v >>= 7; v; v >>= 7) tmp.insert(tmp.begin(), static_cast<char>(0x80 | (v & 0x7f)));
    c += tmp;
  };
  if (arcs.size() >= 2) base128(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) base128(arcs[i]);
  return c;
}

Bytes oid(std::string_view dotted) { return tlv(kOid, oid_content(dotted)); }
// The length is explicit because the second byte is zero and would end a C string.
Bytes null() { return Bytes("\x05\x00", 2); }
Bytes octet_string(View v) { return tlv(kOctetString, v); }

std::optional<std::string> oid_text(View c) {
  // A high bit on the last byte means that the final arc is cut off.
  if (c.empty() || (static_cast<uint8_t>(c.back()) & 0x80)) return std::nullopt;
  std::string out;
  uint64_t v = 0;
  bool first = true;
  bool start = true;
  for (char ch : c) {
    uint8_t b = static_cast<uint8_t>(ch);
    if (start && b == 0x80) return std::nullopt;  // non-minimal arc
    start = false;
    // Another seven bits would push set bits out of the 64-bit value.
    if (v >> 57) return std::nullopt;
    v = (v << 7) | (b & 0x7f);
    if (b & 0x80) continue;
    if (first) {
      // The first number packs two arcs; only a leading 2 allows a second arc above 39. So 42
      // reads as 1.2 and 120 as 2.40.
      uint64_t a = v < 80 ? v / 40 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
    start = true;
  }
  return out;
}

std::optional<int64_t> integer_value(View c, Error* err) {
  if (c.empty() || c.size() > 8) {
    if (err) err->what = c.empty() ? "empty INTEGER" : "INTEGER too large";
    return std::nullopt;
  }
  if (c.size() > 1) {
    uint8_t a = static_cast<uint8_t>(c[0]), b = static_cast<uint8_t>(c[1]);
    // A first byte that merely repeats the sign is refused: 00 7F fails, 00 80 is 128.
    if ((a == 0 && !(b & 0x80)) || (a == 0xff && (b & 0x80))) {
      if (err) err->what = "non-minimal INTEGER encoding";
      return std::nullopt;
    }
  }
  // Starting from all ones extends a negative sign: the single byte 80 gives -128. The shift is
  // done unsigned to avoid shifting a negative value.
  int64_t v = (static_cast<uint8_t>(c[0]) & 0x80) ? -1 : 0;
  for (char ch : c) v = static_cast<int64_t>((static_cast<uint64_t>(v) << 8) | static_cast<uint8_t>(ch));
  return v;
}

// string_view compares chars as unsigned bytes, so 80 sorts after 7F even where char is signed.
bool der_less(View a, View b) { return a < b; }

}  // namespace kavro_desktop_lib::cms::der

// A small strict DER reader and writer for the CMS layer: definite minimal
// lengths only, nothing left over, and descriptions of faults that end up in
// "Struttura CMS non valida: ..." texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro_desktop_lib::cms::der {

using Bytes = std::string;  // raw octets
using View = std::string_view;

// Universal tags (low five bits) and common identifier octets.
enum : uint8_t {
  kBoolean = 0x01, kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kNull = 0x05, kOid = 0x06,
  kUtf8String = 0x0c, kPrintableString = 0x13, kTeletexString = 0x14, kIa5String = 0x16,
  kUtcTime = 0x17, kGeneralizedTime = 0x18, kVisibleString = 0x1a, kBmpString = 0x1e,
  kSequence = 0x30, kSet = 0x31,
};
constexpr uint8_t context(unsigned n, bool constructed) {
  return static_cast<uint8_t>(0x80 | (constructed ? 0x20 : 0) | n);
}

// A decoding fault, with the reader's own description.
struct Error {
  std::string what;
};

// One element: its identifier octet, its content, and the whole encoding.
struct Tlv {
  uint8_t tag = 0;
  View content;
  View whole;
  bool constructed() const { return (tag & 0x20) != 0; }
};

// Reads consecutive elements out of a buffer.
class Reader {
 public:
  explicit Reader(View data) : data_(data) {}
  bool empty() const { return pos_ >= data_.size(); }
  // The next element; fails on a high tag number, an indefinite or
  // non-minimal length, or a length past the end.
  std::optional<Tlv> next(Error* err);
  // The next element, which must carry `tag`.
  std::optional<Tlv> expect(uint8_t tag, const char* what, Error* err);
  // Peek at the identifier octet of the next element (0 at the end).
  uint8_t peek() const { return empty() ? 0 : static_cast<uint8_t>(data_[pos_]); }

 private:
  View data_;
  size_t pos_ = 0;
};

// Exactly one element and nothing after it.
std::optional<Tlv> parse_single(View data, Error* err);

// Encoding.
Bytes encode_length(size_t len);
Bytes tlv(uint8_t tag, View content);
Bytes sequence(std::initializer_list<View> parts);
Bytes integer_from_unsigned(View big_endian);  // adds a leading zero when needed
Bytes integer(int64_t v);
Bytes oid(std::string_view dotted);
Bytes null();
Bytes octet_string(View v);

// Dotted text of an OID's content; nullopt when malformed.
std::optional<std::string> oid_text(View content);
// The content bytes of an OID given in dotted form (for comparisons).
Bytes oid_content(std::string_view dotted);

// Content of an INTEGER as an int64; nullopt when too large or malformed.
std::optional<int64_t> integer_value(View content, Error* err);

// DER order of SET OF: elements sorted by their encodings compared as octet
// strings (a shorter prefix first).
bool der_less(View a, View b);

}  // namespace kavro_desktop_lib::cms::der

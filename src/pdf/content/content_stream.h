// The content-stream layer: a page's (or a form's) content streams decoded
// into one list of operations, changed, and encoded again. Every rewrite of
// page content (text-edit fallback, redaction, flattening, watermarks,
// signatures) goes through here, so each feature sees the same operations
// and writes the same syntax. Also the small value helpers those rewrites
// share: colours, literal-string escaping and real numbers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

// One operation of decoded content: an operator with its operands, as qpdf
// parses them (direct objects). An inline image is ONE operation named "BI"
// whose operands are its dictionary (keys as written, abbreviations kept)
// and its data (a qpdf inline-image object holding the bytes between "ID"
// and "EI"); it encodes back to the same BI ... ID ... EI.
struct Operation {
  std::string op;
  std::vector<QPDFObjectHandle> operands;

  Operation() = default;
  Operation(std::string o, std::vector<QPDFObjectHandle> args = {}) : op(std::move(o)), operands(std::move(args)) {}
};
using Operations = std::vector<Operation>;

// All content streams of a page (its /Contents: one stream or an array of
// them) decoded through their filters and parsed as one list; tokens may run
// across stream boundaries. A page without /Contents gives an empty list.
// Failure: KavroError::Pdf carrying qpdf's description (callers add their
// own prefix).
Result<Operations> decode_page_content(QPDFObjectHandle page);

// The same for one stream (a form XObject's content) or an array of streams.
Result<Operations> decode_content(QPDFObjectHandle stream_or_array);

// The same for raw, already decoded content bytes.
Result<Operations> decode_content_bytes(std::string_view bytes);

// Content-stream syntax for the operations: one operation per line, operands
// in qpdf's canonical form (strings with their escapes added once, names
// with #xx escapes), inline images byte for byte. Around inline images in
// broken content, what a reader of the text will see (which may frame the
// images otherwise): decoding the result and encoding again gives the same
// bytes. Never fails.
std::string encode_content(const Operations& ops);

// Replace the page's /Contents with one new, unfiltered stream holding
// `bytes`. The old streams stay in the file unless the caller removes them.
void set_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& bytes);

// Append `bytes` as a new stream after the page's existing content streams:
// a single reference becomes an array of two, an array grows by one, a
// missing or broken /Contents becomes the new stream alone.
void append_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& bytes);

// `v` with exactly `decimals` (> 0) decimals, trailing zeros (and a bare
// point) dropped when `trim`: "20.8000" -> "20.8", "6.0000" -> "6".
std::string fixed_decimals(double v, int decimals, bool trim);
// A real operand written with up to four decimals ("20.8", "-3.2", "6").
QPDFObjectHandle real(double v);
// A name operand from its bare text ("KavroEditF1" -> /KavroEditF1).
QPDFObjectHandle name(std::string_view bare);

// The value of a number operand (integer or real) as a 32-bit float; any
// other kind is 0.
float number_or_zero(QPDFObjectHandle o);

struct RgbColor {
  double r = 0, g = 0, b = 0;
  bool operator==(const RgbColor&) const = default;
};

// "#rrggbb" -> components 0..1. Leading '#' characters are dropped; fewer
// than six bytes left gives black; a pair that is not two hex digits ("+f"
// reads as f) gives 0 for that component only; bytes past six are ignored.
RgbColor parse_hex_color(std::string_view text);

// Text made safe inside a PDF literal string: backslashes doubled first, then
// a backslash before each parenthesis. Nothing else changes (the caller picks
// the encoding). Applying it twice escapes twice.
std::string escape_pdf_string(std::string_view text);

}  // namespace kavro_desktop_lib::pdf::annotations

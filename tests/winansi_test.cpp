/*
 * Checks, row by row, that UTF-8 text becomes the body of a PDF literal string: one WinAnsi byte
 * per character, with parentheses, backslashes and five control characters escaped.
 */
#include <gtest/gtest.h>

#include "src/pdf/encoding/winansi.h"

using kavro_desktop_lib::pdf::text::encode_pdf_literal_winansi;

// A character with no WinAnsi byte yields one '?' however long its UTF-8 form: the four bytes F0
// 9F 98 80 give a single '?'.
TEST(WinAnsi, EncodesLiteralBodies) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Hello", "Hello"},
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"\x01", "\x01"},                                // other controls pass unescaped
      {"caf\xc3\xa9", "caf\xe9"},                      // U+00E9
      {"\xc2\xa0", "\xa0"},                            // U+00A0
      {"\xe2\x82\xac", "\x80"},                        // euro sign
      {"\xe2\x80\x9c" "x" "\xe2\x80\x9d", "\x93x\x94"},  // typographic quotes
      {"\xc5\xb8", "\x9f"},                            // Y with diaeresis
      {"\xc2\x81", "?"},                               // C1 control: no byte
      {"\xe4\xb8\xad", "?"},                           // CJK
      {"\xf0\x9f\x98\x80", "?"},                       // emoji
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(encode_pdf_literal_winansi(c.in), c.out) << c.in;
}

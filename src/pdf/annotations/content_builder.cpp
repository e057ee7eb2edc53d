/*
 * Appends operands and operators to one string, with pending_ recording whether the current line
 * already holds an operand. Operand methods call sep before writing; op ends the line and clears
 * the flag, so the next line starts without a space.
 */
#include "src/pdf/annotations/content_builder.h"

#include <cmath>
#include <cstdio>

namespace kavro_desktop_lib::pdf::annotations {

std::string format_fixed(double v, int decimals) {
  // Infinity and NaN would print as letters, which a PDF number cannot hold.
  if (!std::isfinite(v)) v = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s(buf);
  // "-0.00" is zero.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string format_real(double v, int max_decimals) {
  std::string s = format_fixed(v, max_decimals);
  // "12.5000" becomes "12.5" and "3.0000" becomes "3". Without the test for a point, "100" with no
  // decimals would shrink to "1".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

void ContentBuilder::sep() {
  if (pending_) out_ += ' ';
  pending_ = true;
}

ContentBuilder& ContentBuilder::num(double v) {
  sep();
  out_ += format_real(v);
  return *this;
}

ContentBuilder& ContentBuilder::integer(long long v) {
  sep();
  out_ += std::to_string(v);
  return *this;
}

ContentBuilder& ContentBuilder::name(std::string_view n) {
  sep();
  out_ += '/';
  out_ += n;
  return *this;
}

ContentBuilder& ContentBuilder::literal(std::string_view escaped) {
  sep();
  out_ += '(';
  out_ += escaped;
  out_ += ')';
  return *this;
}

ContentBuilder& ContentBuilder::raw(std::string_view operand) {
  sep();
  out_ += operand;
  return *this;
}

ContentBuilder& ContentBuilder::op(std::string_view op) {
  if (pending_) out_ += ' ';
  out_ += op;
  out_ += '\n';
  pending_ = false;
  return *this;
}

}  // namespace kavro_desktop_lib::pdf::annotations

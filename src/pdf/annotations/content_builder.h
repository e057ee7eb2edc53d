// Writing content-stream operations as bytes: operands separated by single
// spaces, then the operator, one operation per line. Reals are plain
// decimals (never an exponent), at most four decimals, trailing zeros cut.
#pragma once

#include <string>
#include <string_view>

namespace kavro_desktop_lib::pdf::annotations {

// "12.5", "0", "-3.1416": a real as content streams and numbers in
// dictionaries carry it.
std::string format_real(double v, int max_decimals = 4);
// Exactly `decimals` decimals ("1.000", "595.00").
std::string format_fixed(double v, int decimals);

class ContentBuilder {
 public:
  ContentBuilder& num(double v);
  ContentBuilder& integer(long long v);
  ContentBuilder& name(std::string_view n);          // without the slash
  ContentBuilder& literal(std::string_view escaped);  // body already escaped
  ContentBuilder& raw(std::string_view operand);      // an operand as written
  ContentBuilder& op(std::string_view op);

  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }
  bool empty() const { return out_.empty(); }

 private:
  void sep();
  std::string out_;
  bool pending_ = false;  // an operand is waiting for its operator on this line
};

}  // namespace kavro_desktop_lib::pdf::annotations

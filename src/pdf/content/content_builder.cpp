/*
 * Operand calls queue values in operands_, and op() moves that queue into a new entry of ops_, so
 * operands must be given before their operator, in written order.
 */
#include "src/pdf/content/content_builder.h"

#include <cmath>

namespace kavro_desktop_lib::pdf::annotations {

ContentBuilder& ContentBuilder::num(double v) {
  operands_.push_back(real(v));
  return *this;
}

ContentBuilder& ContentBuilder::fixed(double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  const double scale = std::pow(10.0, decimals);
  // With two decimals, -0.004 rounds to -0.0 here and ends up as "0.00".
  double r = std::round(v * scale) / scale;
  if (r == 0) r = 0;  // no "-0.00"
  operands_.push_back(QPDFObjectHandle::newReal(fixed_decimals(r, decimals, false)));
  return *this;
}

ContentBuilder& ContentBuilder::integer(long long v) {
  operands_.push_back(QPDFObjectHandle::newInteger(v));
  return *this;
}

ContentBuilder& ContentBuilder::name(std::string_view bare) {
  operands_.push_back(annotations::name(bare));
  return *this;
}

ContentBuilder& ContentBuilder::string(std::string_view bytes) {
  operands_.push_back(QPDFObjectHandle::newString(std::string(bytes)));
  return *this;
}

ContentBuilder& ContentBuilder::op(std::string_view op) {
  ops_.emplace_back(std::string(op), std::move(operands_));
  // A moved-from vector has unspecified contents, so the queue is emptied explicitly.
  operands_.clear();
  return *this;
}

ContentBuilder& ContentBuilder::append(const Operations& more) {
  // Operands still queued are untouched and go with the next op().
  ops_.insert(ops_.end(), more.begin(), more.end());
  return *this;
}

}  // namespace kavro_desktop_lib::pdf::annotations

// Building the operations of content the system draws (flattened
// annotations, watermarks, redaction boxes) one operand at a time; the
// bytes come from the content-stream layer's encoder, so every feature
// writes the same syntax.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/pdf/content/content_stream.h"

namespace kavro_desktop_lib::pdf::annotations {

class ContentBuilder {
 public:
  ContentBuilder& num(double v);                     // real, up to four decimals
  ContentBuilder& fixed(double v, int decimals);     // real with exactly `decimals` decimals
  ContentBuilder& integer(long long v);
  ContentBuilder& name(std::string_view bare);       // without the slash
  ContentBuilder& string(std::string_view bytes);    // raw bytes; the encoder escapes them
  // Ends the operation: the operands given since the last op() go with it.
  ContentBuilder& op(std::string_view op);
  // Whole operations built elsewhere (shaped text), after the ones so far.
  ContentBuilder& append(const Operations& more);

  const Operations& ops() const { return ops_; }
  Operations take_ops() { return std::move(ops_); }
  std::string bytes() const { return encode_content(ops_); }
  bool empty() const { return ops_.empty(); }

 private:
  Operations ops_;
  std::vector<QPDFObjectHandle> operands_;
};

}  // namespace kavro_desktop_lib::pdf::annotations

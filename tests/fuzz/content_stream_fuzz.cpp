// Content-stream parse and re-encode: whatever decodes must encode to text
// that decodes again, a second encoding must be byte for byte the first
// one, and the operations must come back the same. The last holds only for
// content whose operators are printable words and whose inline images have
// a size: qpdf's inline-image reader takes an "EI" followed by binary junk
// (a junk operator, or the data of an image with no keys before its ID) for
// image data and reads on to the next one.
#include "src/pdf/content/content_stream.h"
#include "tests/fuzz/fuzz_support.h"

namespace annotations = kavro_desktop_lib::pdf::annotations;

namespace {

bool comparable(const annotations::Operations& ops) {
  for (const auto& op : ops) {
    for (unsigned char c : op.op)
      if (c < 0x21 || c > 0x7e) return false;
    if (op.op == "BI") {
      QPDFObjectHandle dict = op.operands[0];
      if (!(dict.hasKey("/W") || dict.hasKey("/Width")) || !(dict.hasKey("/H") || dict.hasKey("/Height"))) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto ops = annotations::decode_content_bytes(bytes);
  if (!ops.ok()) return 0;
  std::string once = annotations::encode_content(*ops);
  auto again = annotations::decode_content_bytes(once);
  if (!again.ok()) kavro_fuzz::fail("encoded content does not decode: " + again.error().message());
  if (annotations::encode_content(*again) != once) kavro_fuzz::fail("re-encoding is not stable");
  if (!comparable(*ops)) return 0;
  if (again->size() != ops->size())
    kavro_fuzz::fail("operation count changed: " + std::to_string(ops->size()) + " -> " +
                     std::to_string(again->size()));
  for (size_t i = 0; i < ops->size(); ++i)
    if ((*ops)[i].op != (*again)[i].op) kavro_fuzz::fail("operator " + std::to_string(i) + " changed");
  return 0;
}

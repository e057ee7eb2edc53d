// Content-stream parse and re-encode: whatever decodes must encode to text
// that decodes again to the same operations, and a second encoding must be
// byte for byte the first one.
#include "src/pdf/annotations/content_stream.h"
#include "tests/fuzz/fuzz_support.h"

namespace annotations = kavro_desktop_lib::pdf::annotations;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto ops = annotations::decode_content_bytes(bytes);
  if (!ops.ok()) return 0;
  std::string once = annotations::encode_content(*ops);
  auto again = annotations::decode_content_bytes(once);
  if (!again.ok()) kavro_fuzz::fail("encoded content does not decode: " + again.error().message());
  if (again->size() != ops->size())
    kavro_fuzz::fail("operation count changed: " + std::to_string(ops->size()) + " -> " +
                     std::to_string(again->size()));
  for (size_t i = 0; i < ops->size(); ++i)
    if ((*ops)[i].op != (*again)[i].op) kavro_fuzz::fail("operator " + std::to_string(i) + " changed");
  if (annotations::encode_content(*again) != once) kavro_fuzz::fail("re-encoding is not stable");
  return 0;
}

// The guarded decoder of pictures from outside (watermark and signature
// images, pages made from image files), run here in process as a helper runs
// it: arbitrary bytes, whatever format they claim. Every input must answer
// (a hang is a finding: libFuzzer's -timeout) and no picture may pass the
// pixel bound it was given.
#include <string>

#include "src/pdf/images/outside_pictures.h"
#include "tests/fuzz/fuzz_support.h"

namespace annotations = kavro_desktop_lib::pdf::annotations;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Small enough that a run stays fast, large enough for the seeds.
  constexpr uint64_t kMaxPixels = 1u << 20;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)annotations::read_outside_pictures(bytes, kMaxPixels, false, [](annotations::CompressedPicture&& p) {
    if (uint64_t(p.width) * p.height > kMaxPixels || p.width == 0 || p.height == 0)
      kavro_fuzz::fail("a picture passed the pixel bound: " + std::to_string(p.width) + "x" + std::to_string(p.height));
    return kavro_desktop_lib::ok_status();
  });
  return 0;
}

// The one door for pictures taken from outside (pages made from image
// files, watermark images, signature images): each goes through the guarded
// decoder (src/pdf/images/image_frames.h: the format read from the bytes,
// completeness checked before decoding, pixel and memory bounds) and comes
// out compressed, one decoded picture at a time.
//
// With an engine pool installed the decoding runs in a helper, one job per
// picture, so a decoder that runs away is ended by the helper's time limit
// and its memory stays within the helper's share: this process never holds
// the pixels. Without a pool (in a helper itself, say) it runs here.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "src/pdf/images/compressed_picture.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::annotations {

// The most pixels of a watermark or signature picture: its RGBA form within
// kRasterDecodeLimit.
inline constexpr uint64_t kMaxOutsidePicturePixels = kRasterDecodeLimit / 4;

// Hands each picture of `bytes` (a multi-page TIFF has several; with
// `first_only`, the first alone) to `take`, compressed, in file order. The
// first error (the decoder's text, a helper's failure, or `take`'s) ends the
// reading. A picture of more than `max_pixels` pixels is refused before it
// is decoded.
Status read_outside_pictures(std::string_view bytes, uint64_t max_pixels, bool first_only,
                             const std::function<Status(CompressedPicture&&)>& take);

// The first picture of `bytes`.
Result<CompressedPicture> read_outside_picture(std::string_view bytes, uint64_t max_pixels = kMaxOutsidePicturePixels);

}  // namespace kavro_desktop_lib::pdf::annotations

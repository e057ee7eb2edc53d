// Bounds on what the application's own process decodes from a document:
// content streams and image samples are measured against a limit before
// their decoded bytes are held, so a small file that inflates to gigabytes
// is refused with a clear error instead of exhausting memory. (Page jobs in
// the engine helpers are bounded by the pool's memory budget instead.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace kavro_desktop_lib::pdf::decode_limits {

// Decoded bytes of one page's (or form's) content, all its streams together.
inline constexpr uint64_t kMaxContentBytes = 64ull << 20;
// Operations of one decoded content: each costs far more held than its text.
inline constexpr uint64_t kMaxContentOperations = 4'000'000;
// Decoded samples of one image.
inline constexpr uint64_t kMaxImageBytes = 512ull << 20;

inline constexpr const char* kContentTooLargeText =
    "contenuto della pagina troppo grande da elaborare (oltre 64 MB una volta decompresso)";
inline constexpr const char* kImageTooLargeText =
    "immagine troppo grande da elaborare (oltre 512 MB una volta decompressa)";

// True when the data of `stream_or_array` (a stream, or an array of them as
// a page's /Contents), decoded by qpdf's filters, stays within `limit`
// bytes. Counted as it is decoded, never held; decoding stops at the limit.
// Undecodable data counts as what was decoded of it.
bool decoded_size_within(QPDFObjectHandle stream_or_array, uint64_t limit);
// The same count: the decoded size, or nothing past `limit`.
std::optional<uint64_t> decoded_size(QPDFObjectHandle stream_or_array, uint64_t limit);

// Decoded content that this process's threads hold at once stays, all of
// them together, within kMaxContentBytes: files worked on side by side (a
// batch) never hold more than one of them may. A holder of `bytes` (at
// most that bound) waits while the others leave it no room.
class HeldContent {
 public:
  explicit HeldContent(uint64_t bytes);
  ~HeldContent();
  HeldContent(const HeldContent&) = delete;
  HeldContent& operator=(const HeldContent&) = delete;

 private:
  uint64_t bytes_;
};

// The stream's data decoded through every lossless filter qpdf reads
// (Flate, LZW, ASCIIHex, ASCII85, RunLength, with their predictors);
// nothing when it passes `limit` (stopped there), when a filter of its chain
// is not one of those, or when the data cannot be decoded.
std::optional<std::string> decoded_data_within(QPDFObjectHandle stream, uint64_t limit);

}  // namespace kavro_desktop_lib::pdf::decode_limits

// Framed messages over one end of a socketpair between the application and an
// engine helper. A frame is an 8-byte header (JSON length, byte-payload length,
// both u32 little-endian), the JSON text, then the raw bytes (pixels, texts).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::engine_pool {

struct Frame {
  nlohmann::json value;
  std::string bytes;
};

// Frames larger than these are refused as a broken peer.
inline constexpr uint32_t kMaxJsonBytes = 64u << 20;
inline constexpr uint32_t kMaxRawBytes = 1u << 30;

enum class ReadStatus { Ok, Closed, TimedOut, Broken };

// Sends the whole frame (MSG_NOSIGNAL: a dead peer is an error, not SIGPIPE).
bool write_frame(int fd, const Frame& frame);

// Reads one frame. With a deadline, waiting past it answers TimedOut.
ReadStatus read_frame(int fd, Frame& out,
                      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace kavro_desktop_lib::engine_pool

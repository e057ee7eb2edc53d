/*
 * Turns a frame into header, JSON text and raw bytes on a stream socket, and back. Both directions
 * loop over partial transfers, because one send or receive may move less than was asked. Both also
 * check the two lengths against the size limits, the reader before it allocates anything. After a
 * failed read the stream may stand in the middle of a frame, so the channel cannot be resumed.
 */
#include "src/engine_pool/frame_channel.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>

namespace kavro_desktop_lib::engine_pool {

namespace {

using Clock = std::chrono::steady_clock;

void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(const char* p) {
  uint32_t v = 0;
  // Without the unsigned cast, a byte of 0x80 or more could sign-extend and set the higher bits of
  // the result.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

bool send_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

ReadStatus recv_all(int fd, char* data, size_t len, const std::optional<Clock::time_point>& deadline, bool first) {
  bool any = !first;
  while (len > 0) {
    if (deadline) {
      // Recomputed on each pass, so the deadline bounds the whole read and not each chunk. The
      // cast truncates: less than one millisecond left counts as timed out.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ReadStatus::TimedOut;
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return ReadStatus::Broken;
      if (r == 0) return ReadStatus::TimedOut;
    }
    ssize_t n = ::recv(fd, data, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Broken;
    }
    // End of stream is a normal close only before a frame's first byte; after 3 of the 8 header
    // bytes, or anywhere in the body, it is Broken.
    if (n == 0) return any ? ReadStatus::Broken : ReadStatus::Closed;
    any = true;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return ReadStatus::Ok;
}

}  // namespace

bool write_frame(int fd, const Frame& frame) {
  // Invalid UTF-8 in a string is replaced, where the default handler would throw.
  std::string text = frame.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > kMaxJsonBytes || frame.bytes.size() > kMaxRawBytes) return false;
  char header[8];
  put_u32(header, static_cast<uint32_t>(text.size()));
  put_u32(header + 4, static_cast<uint32_t>(frame.bytes.size()));
  return send_all(fd, header, sizeof header) && send_all(fd, text.data(), text.size()) &&
         send_all(fd, frame.bytes.data(), frame.bytes.size());
}

ReadStatus read_frame(int fd, Frame& out, std::optional<Clock::time_point> deadline) {
  char header[8];
  if (auto s = recv_all(fd, header, sizeof header, deadline, true); s != ReadStatus::Ok) return s;
  uint32_t json_len = get_u32(header), raw_len = get_u32(header + 4);
  if (json_len > kMaxJsonBytes || raw_len > kMaxRawBytes) return ReadStatus::Broken;
  std::string text(json_len, '\0');
  if (auto s = recv_all(fd, text.data(), json_len, deadline, false); s != ReadStatus::Ok) return s;
  // The caller's frame changes from here on, so a later failure can leave it with new bytes and
  // its old value.
  out.bytes.assign(raw_len, '\0');
  if (auto s = recv_all(fd, out.bytes.data(), raw_len, deadline, false); s != ReadStatus::Ok) return s;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return ReadStatus::Broken;
  out.value = std::move(parsed);
  return ReadStatus::Ok;
}

}  // namespace kavro_desktop_lib::engine_pool

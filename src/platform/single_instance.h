// One running Kavro per user: the first launch listens on a Unix socket in a
// private folder (0700) under $XDG_RUNTIME_DIR; a later launch sends it its
// arguments and working folder and ends. Both ends check the other's user id
// (SO_PEERCRED); frames are bounded and anything malformed is dropped.
//
// Frame: "KVR1", a 4-byte big-endian length, then that many bytes of JSON
// {"argv": [texts], "cwd": text}. The listener answers one byte 'A' once the
// frame is accepted.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace kavro_desktop_lib::platform::single_instance {

struct Launch {
  std::vector<std::string> argv;
  std::string cwd;
};

inline constexpr size_t kMaxFrameBytes = 1u << 20;

std::string encode_frame(const Launch& launch);
// The body after the 8-byte header; nullopt and the reason when malformed.
std::optional<Launch> decode_body(std::string_view body, std::string* why);

// The private folder for the socket, created when missing; nullopt (with the
// reason) when it exists but is not a folder of ours with mode 0700.
std::optional<std::string> socket_dir(std::string* why);

enum class Role { Primary, HandedOver, Standalone };

class Instance {
 public:
  // Become the primary instance of `app_id`, or hand `launch` to it. Standalone:
  // single instance could not be arranged (logged); run without it.
  static std::unique_ptr<Instance> acquire(const std::string& app_id, const Launch& launch, Role* role);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Accept later launches on `context` (null: the default main context); the
  // handler runs there, once per accepted frame.
  void listen(std::function<void(Launch)> handler, GMainContext* context = nullptr);

  const std::string& socket_path() const { return socket_path_; }

  struct Listener;

 private:
  Instance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::string socket_path_;
  std::unique_ptr<Listener> listener_;
};

// The arguments of this process as texts; arguments that are not valid UTF-8
// are left out (they cannot take part in the hand-over's text tests).
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A later launch's relative PDF argument names a file in that launch's folder:
// make the candidate absolute against the sender's working folder.
std::vector<std::string> resolve_against_sender(const Launch& launch);

}  // namespace kavro_desktop_lib::platform::single_instance

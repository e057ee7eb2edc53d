/*
 * A file lock decides which launch is primary, and a socket beside it carries the arguments of
 * later launches. acquire takes the lock and binds the socket, or finds the lock held and sends
 * its Launch as one frame to the holder. The primary must then call listen, which hangs the socket
 * on a GLib main context; from there each connection gathers bytes until one frame is whole, is
 * answered and closed, and its Launch goes to the handler. Whatever fails during setup or
 * hand-over ends as Standalone with a log line, so the program can still start.
 */
#include "src/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <glib-unix.h>
#include <glib.h>
#include <nlohmann/json.hpp>

#include "src/error.h"
#include "src/startup.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::platform::single_instance {

using nlohmann::json;

namespace {

constexpr const char* kTarget = "kavro::single_instance";
constexpr char kMagic[4] = {'K', 'V', 'R', '1'};
constexpr char kAck = 'A';
constexpr size_t kMaxConnections = 16;
constexpr unsigned kConnectionSeconds = 10;

// With an explicit length GLib also refuses a zero byte inside the text, so a text that passes has
// no embedded terminator.
bool valid_utf8(std::string_view s) {
  return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// A folder that only we can enter: ours, not a link, no access for others.
bool private_dir(const std::string& dir, bool fix_mode, std::string* why) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link fails the folder test below even when it
  // points to a folder of ours.
  if (lstat(dir.c_str(), &st) != 0) {
    *why = dir + ": " + error::os_error_text(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    *why = dir + " is not a folder owned by this user";
    return false;
  }
  // 077 covers the group and other bits: mode 0755 leaves 055 and counts as open, 0700 leaves 0.
  // With fix_mode the folder is narrowed instead of refused, and a failed chmod still refuses it.
  if ((st.st_mode & 077) != 0) {
    if (!fix_mode || chmod(dir.c_str(), 0700) != 0) {
      *why = dir + " is open to other users";
      return false;
    }
  }
  return true;
}

// The kernel records these credentials for the connection, so the other process cannot state a
// user id of its own choosing. A failed query counts as a stranger.
bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == geteuid();
}

bool fill_address(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, because the zeroed last byte has to stay as
  // the terminator.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size());
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; a plain send would raise SIGPIPE and
    // by default end the process. A short send is normal, and the loop goes on with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The later launch: connect, check who listens, send, wait for the answer.
bool hand_over(const std::string& socket_path, const Launch& launch, std::string* why) {
  std::string frame = encode_frame(launch);
  // The same bound the listener applies to the length field, plus the 8 header bytes, so an
  // oversized frame fails here with a clear reason before connecting.
  if (frame.size() > 8 + kMaxFrameBytes) {
    *why = "the arguments are too long to hand over";
    return false;
  }
  sockaddr_un addr;
  if (!fill_address(socket_path, &addr)) {
    *why = "socket path too long: " + socket_path;
    return false;
  }
  // The primary may hold the lock a moment before it listens.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Each attempt opens a new socket, since one whose connect failed is not reused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = error::os_error_text(errno);
      return false;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      // ENOENT means that no socket file exists yet, ECONNREFUSED that nobody listens on the one
      // found. Both can pass while the primary is between taking the lock and listening, so they
      // are retried: 100 tries with 20 ms pauses, about 2 seconds. Other errors end the hand-over
      // at once.
      if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      *why = error::os_error_text(err);
      return false;
    }
    if (!peer_is_us(fd)) {
      ::close(fd);
      *why = "the socket belongs to another user";
      return false;
    }
    // Bounds each blocking send and receive to 30 seconds, so a primary whose main loop is stuck
    // cannot hang this launch forever.
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    char ack = 0;
    bool sent = write_all(fd, frame);
    // A listener that rejects the frame closes without answering, which arrives here as 0 bytes
    // and counts as not accepted.
    ssize_t n = sent ? ::recv(fd, &ack, 1, 0) : -1;
    ::close(fd);
    if (n == 1 && ack == kAck) return true;
    *why = sent ? "the running instance did not accept the arguments" : "the arguments could not be sent";
    return false;
  }
  *why = "the running instance does not listen";
  return false;
}

}  // namespace

std::string encode_frame(const Launch& launch) {
  // dump() throws on text that is not UTF-8, so such a folder is sent as an empty text and such
  // arguments are skipped. An empty cwd makes resolve_against_sender leave the arguments as they
  // are.
  json body = {{"argv", json::array()}, {"cwd", valid_utf8(launch.cwd) ? launch.cwd : ""}};
  for (const auto& a : launch.argv)
    if (valid_utf8(a)) body["argv"].push_back(a);
  std::string text = body.dump();
  uint32_t n = static_cast<uint32_t>(text.size());
  std::string frame(kMagic, 4);
  // Highest byte first: a body of 300 bytes (0x12C) gives 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((n >> shift) & 0xff);
  return frame + text;
}

std::optional<Launch> decode_body(std::string_view body, std::string* why) {
  // The last argument turns exceptions off; broken JSON comes back as a discarded value.
  json v = json::parse(body, nullptr, false);
  if (v.is_discarded() || !v.is_object()) {
    *why = "not a JSON object";
    return std::nullopt;
  }
  auto argv = v.find("argv");
  auto cwd = v.find("cwd");
  if (argv == v.end() || !argv->is_array() || cwd == v.end() || !cwd->is_string()) {
    *why = "`argv` (list of texts) and `cwd` (text) are required";
    return std::nullopt;
  }
  Launch l;
  for (const auto& a : *argv) {
    if (!a.is_string()) {
      *why = "`argv` holds a value that is not a text";
      return std::nullopt;
    }
    l.argv.push_back(a.get<std::string>());
  }
  l.cwd = cwd->get<std::string>();
  return l;
}

std::optional<std::string> socket_dir(std::string* why) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime && runtime[0] == '/') {
    struct stat st;
    if (stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
      *why = std::string(runtime) + " is not a folder owned by this user";
      return std::nullopt;
    }
    folder = std::string(runtime) + "/kavro";
  } else {
    // No runtime folder: a per-user folder in /tmp, trusted only if it is ours alone.
    folder = "/tmp/kavro-" + std::to_string(geteuid());
  }
  // EEXIST is fine because the folder normally outlives a run; private_dir then checks whatever is
  // there, including an entry made by someone else.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *why = folder + ": " + error::os_error_text(errno);
    return std::nullopt;
  }
  if (!private_dir(folder, true, why)) return std::nullopt;
  return folder;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i)
    if (argv[i] && valid_utf8(argv[i])) out.emplace_back(argv[i]);
  return out;
}

// With cwd "/home/u/docs" the argument "a.pdf" becomes "/home/u/docs/a.pdf"; with cwd "/" no
// second slash is added and it becomes "/a.pdf". An absolute candidate, or a cwd that is empty or
// relative, leaves the list unchanged. Just the first entry equal to the candidate is rewritten.
std::vector<std::string> resolve_against_sender(const Launch& launch) {
  std::vector<std::string> argv = launch.argv;
  auto candidate = startup::first_pdf_argument(argv, false);
  if (!candidate || (*candidate)[0] == '/' || launch.cwd.empty() || launch.cwd[0] != '/') return argv;
  for (auto& a : argv) {
    if (a == *candidate) {
      a = launch.cwd + (launch.cwd.back() == '/' ? "" : "/") + a;
      break;
    }
  }
  return argv;
}

// --- The listening side --------------------------------------------------------

struct Connection {
  // Both source callbacks receive just the Connection and find their Listener through this
  // pointer.
  Instance::Listener* owner = nullptr;
  int fd = -1;
  std::string buffer;
  GSource* io = nullptr;
  GSource* timer = nullptr;
};

struct Instance::Listener {
  GMainContext* context = nullptr;
  GSource* accept_source = nullptr;
  std::function<void(Launch)> handler;
  // Owns the connections: on_accept adds them and drop takes them out and deletes them.
  std::vector<Connection*> connections;

  ~Listener() {
    while (!connections.empty()) drop(connections.back());
    if (accept_source) {
      g_source_destroy(accept_source);
      g_source_unref(accept_source);
    }
  }

  // The single place where a connection ends; `c` is gone afterwards, so callers must return
  // without touching it. It may run inside a callback of one of these sources, because GLib holds
  // its own reference during dispatch. The sources are destroyed before the descriptor closes, so
  // the context does not watch a closed or reused number.
  void drop(Connection* c) {
    std::erase(connections, c);
    for (GSource* s : {c->io, c->timer}) {
      if (!s) continue;
      g_source_destroy(s);
      g_source_unref(s);
    }
    ::close(c->fd);
    delete c;
  }

  // The context takes its own reference; the caller keeps the one from creation and must destroy
  // and unref the source later.
  GSource* attach(GSource* s, GSourceFunc fn, gpointer data) {
    g_source_set_callback(s, fn, data, nullptr);
    g_source_attach(s, context);
    return s;
  }

  static gboolean on_accept(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    // Accepted sockets do not inherit the non-blocking flag from the listening one. Without it the
    // read loop in on_readable would block the whole main context.
    int conn = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) return G_SOURCE_CONTINUE;
    if (!peer_is_us(conn)) {
      logging::warn(kTarget, "refused a connection from another user");
      ::close(conn);
      return G_SOURCE_CONTINUE;
    }
    // Connections over the limit are closed unanswered, which the sender reports as arguments not
    // accepted.
    if (self->connections.size() >= kMaxConnections) {
      ::close(conn);
      return G_SOURCE_CONTINUE;
    }
    auto* c = new Connection{self, conn, {}, nullptr, nullptr};
    self->connections.push_back(c);
    c->io = self->attach(g_unix_fd_source_new(conn, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)),
                         G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer d) -> gboolean {
                           static_cast<Connection*>(d)->owner->on_readable(static_cast<Connection*>(d));
                           // `d` may already be deleted here. Returning CONTINUE does no harm
                           // then, as a destroyed source is not dispatched again.
                           return G_SOURCE_CONTINUE;
                         }),
                         c);
    // The limit runs from the accept and is not extended by arriving bytes, so a slow trickle
    // cannot hold a slot longer.
    c->timer = self->attach(g_timeout_source_new_seconds(kConnectionSeconds), +[](gpointer d) -> gboolean {
      auto* conn = static_cast<Connection*>(d);
      logging::warn(kTarget, "dropped a second-instance connection that sent no complete frame");
      conn->owner->drop(conn);
      return G_SOURCE_REMOVE;
    }, c);
    return G_SOURCE_CONTINUE;
  }

  // Reads until the socket is empty or the connection is settled, keeping a partial frame in the
  // buffer for the next call. For a length field of 40 the frame is whole at 48 bytes; 47 keeps
  // reading and 49 is rejected. Header and length are tested before the body is complete, so the
  // buffer cannot grow past the bound by more than one read.
  void on_readable(Connection* c) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(c);  // closed before a whole frame
      c->buffer.append(buf, static_cast<size_t>(n));
      if (c->buffer.size() < 8) continue;
      if (std::memcmp(c->buffer.data(), kMagic, 4) != 0) return reject(c, "bad frame header");
      uint32_t len = 0;
      // The cast to unsigned char matters: a byte of 0x80 or more would otherwise be sign-extended
      // and spoil the higher bits.
      for (int i = 4; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(c->buffer[i]);
      if (len == 0 || len > kMaxFrameBytes) return reject(c, "frame length out of bounds");
      if (c->buffer.size() > 8 + static_cast<size_t>(len)) return reject(c, "bytes after the frame");
      if (c->buffer.size() < 8 + static_cast<size_t>(len)) continue;
      std::string why;
      auto launch = decode_body(std::string_view(c->buffer).substr(8), &why);
      if (!launch) return reject(c, why);
      ::send(c->fd, &kAck, 1, MSG_NOSIGNAL);
      // The Launch holds its own copies of the texts, so the buffer can go before the handler
      // runs; the connection no longer takes a slot while the handler works.
      drop(c);
      handler(std::move(*launch));
      return;
    }
  }

  void reject(Connection* c, const std::string& why) {
    logging::warn(kTarget, "rejected a second-instance message: {}", why);
    drop(c);
  }
};

std::unique_ptr<Instance> Instance::acquire(const std::string& app_id, const Launch& launch, Role* role) {
  *role = Role::Standalone;
  std::string why;
  auto dir = socket_dir(&why);
  if (!dir) {
    logging::warn(kTarget, "single instance unavailable: {}", why);
    return nullptr;
  }
  std::unique_ptr<Instance> self(new Instance);
  self->socket_path_ = *dir + "/" + app_id + ".sock";
  std::string lock_path = *dir + "/" + app_id + ".lock";
  // The lock belongs to this open descriptor, so the kernel releases it even when the process
  // crashes. The lock file itself stays on disk: deleting it could let two launches lock two
  // different files of the same name.
  self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lock_fd_ < 0) {
    logging::warn(kTarget, "single instance unavailable: {}: {}", lock_path, error::os_error_text(errno));
    return nullptr;
  }
  // LOCK_NB makes a held lock return EWOULDBLOCK at once, which is the sign that a primary exists.
  if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) {
      logging::warn(kTarget, "single instance unavailable: {}", error::os_error_text(errno));
      return nullptr;
    }
    // listen_fd_ is still -1 on this path, so destroying `self` leaves the primary's socket file
    // alone.
    if (hand_over(self->socket_path_, launch, &why)) {
      *role = Role::HandedOver;
      return nullptr;
    }
    logging::warn(kTarget, "could not reach the running instance: {}", why);
    return nullptr;
  }
  // We hold the lock: whatever socket file is there is stale.
  ::unlink(self->socket_path_.c_str());
  sockaddr_un addr;
  if (!fill_address(self->socket_path_, &addr)) {
    logging::warn(kTarget, "single instance unavailable: socket path too long");
    return nullptr;
  }
  self->listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The socket file gets its mode at bind, so the mask is narrowed around it to give group and
  // others no access, then put back for the rest of the process.
  mode_t old = ::umask(077);
  bool bound = self->listen_fd_ >= 0 && ::bind(self->listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               ::listen(self->listen_fd_, 8) == 0;
  ::umask(old);
  if (!bound) {
    logging::warn(kTarget, "single instance unavailable: {}", error::os_error_text(errno));
    return nullptr;
  }
  *role = Role::Primary;
  return self;
}

// Needs an Instance returned by acquire. Launches that connect before this call wait in the
// kernel's queue, and their senders wait for the answer.
void Instance::listen(std::function<void(Launch)> handler, GMainContext* context) {
  listener_ = std::make_unique<Listener>();
  listener_->context = context;
  listener_->handler = std::move(handler);
  listener_->accept_source = listener_->attach(g_unix_fd_source_new(listen_fd_, G_IO_IN),
                                               G_SOURCE_FUNC(&Listener::on_accept), listener_.get());
}

Instance::~Instance() {
  // Destroys the sources and open connections first, while the descriptor they watch is still
  // open.
  listener_.reset();
  if (listen_fd_ >= 0) {
    ::unlink(socket_path_.c_str());
    ::close(listen_fd_);
  }
  // The lock goes last. If it were released before the unlink, a new primary could bind its socket
  // in between and have that file deleted.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace kavro_desktop_lib::platform::single_instance

// kavro-test-bridge [file.pdf]: the command core over loopback HTTP, for
// browser tests only (never part of the application).
//
// It listens on 127.0.0.1 at an ephemeral port and prints one JSON line
// {"port":N,"token":"..."} on stdout. Then:
//   GET  /, /index.html, /assets/...  the embedded page, with the policy header
//   POST /invoke                      body {"cmd","args"} (or "bytes":true, or
//                                     {"shell","cmd","args"}); answers the
//                                     window's envelope {"ok":..,"value"|"error":..}
//                                     needs X-Kavro-Token and Origin: http://127.0.0.1:N
//   GET  /events?token=TOKEN          Server-Sent Events, one
//                                     `data: {"event":NAME,"payload":P}` per event
// Every request must name the bridge itself as Host, and any Origin it carries
// must be the bridge's own. Lines written to stdin as {"event":NAME,"payload":P}
// are emitted as events (for tests that play the native side); the bridge ends
// when stdin closes. The opener and the credential store are the fakes: a
// browser test never opens a browser or touches a keyring. KAVRO_TEST_SERVICES
// (src/test_services.h) points the account, share and update services at
// local HTTPS fakes; with a local update server the window's updater service
// answers here too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <openssl/crypto.h>

#include "src/auth_state.h"
#include "src/command_surface.h"
#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/credential_store_fake.h"
#include "src/platform/ipc.h"
#include "src/platform/linux_services.h"
#include "src/platform/page_assets.h"
#include "src/platform/product_services.h"
#include "src/platform/shell_services.h"
#include "src/startup.h"
#include "src/test_services.h"
#include "src/update/updater.h"
#include "src/util/embedded_assets.h"
#include "src/util/fs_util.h"
#include "src/util/json_order.h"
#include "src/setup_hook.h"
#include "src/util/worker_pool.h"
#include "tests/fake_system.h"

namespace {

using namespace kavro_desktop_lib;
using nlohmann::json;

// 16384 bytes; read_from checks this both while the head is incomplete and once its end is found,
// because one recv can bring in up to 65536 bytes and overshoot the limit before it is tested.
constexpr size_t kMaxHeaderBytes = 16 * 1024;
// 33554432 bytes. The same figure bounds a declared request body and an unfinished line on stdin.
constexpr size_t kMaxBodyBytes = 32u << 20;
constexpr size_t kMaxConnections = 64;

// Work finished off the loop thread, waiting to be written out.
struct Outgoing {
  // An id rather than a pointer, since the connection may be dropped while the work runs. Real ids
  // start at 1, which leaves 0 free to mean broadcast.
  uint64_t connection;  // 0: an event for every stream
  std::string bytes;
};

// Hands finished bytes from any thread to the loop thread. The queue carries the data, and the
// pipe only makes poll() return, so the byte count in the pipe need not match the number of items.
class Mailbox {
 public:
  Mailbox() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
  }
  void post(Outgoing o) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(o));
    }
    char c = 1;
    // The result is ignored on purpose: the pipe is non-blocking, and if it is full it is already
    // readable, so the loop will wake anyway.
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
  }
  std::deque<Outgoing> take() {
    char buf[256];
    // The pipe must be emptied before the queue is taken. An item posted after the swap then
    // leaves its byte behind and wakes the loop again; in the opposite order that byte could be
    // swallowed and the item would sit until some later post.
    while (::read(wake_[0], buf, sizeof buf) > 0) {
    }
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }
  int fd() const { return wake_[0]; }

 private:
  int wake_[2];
  std::mutex mutex_;
  std::deque<Outgoing> queue_;
};

std::string sse_frame(const std::string& event, const json& payload) {
  // The frame has a single "data:" line, so the dump must contain no raw line break; the blank
  // line after it is what ends an event for the reader.
  json line = {{"event", event}, {"payload", payload}};
  return "data: " + kavro_desktop_lib::json_order::dump(line) + "\n\n";
}

class BridgeEvents : public AppHandle {
 public:
  explicit BridgeEvents(Mailbox& box) : box_(box) {}
  // Only queues the frame, so it may be called from worker threads; the loop writes it to the
  // streams that are open when deliver runs, and with none open the event is lost.
  void emit(const std::string& event, const json& payload) override { box_.post({0, sse_frame(event, payload)}); }

 private:
  Mailbox& box_;
};

// Builds a complete reply for a connection that closes afterwards. The body comes last and
// Content-Length is its exact byte count, which handle relies on when it cuts the body off for
// HEAD. For example, plain(403, "Forbidden") declares a length of 9.
std::string response(int status, const char* reason, const std::string& type, const std::string& body,
                     const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  bool cache_named = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    // The comparison is case-sensitive, so a caller's own cache header replaces the no-store
    // default only when spelled exactly like this.
    cache_named = cache_named || k == "Cache-Control";
  }
  if (!cache_named) out += "Cache-Control: no-store\r\n";
  out += "Connection: close\r\n\r\n";
  return out + body;
}

std::string plain(int status, const char* reason) { return response(status, reason, "text/plain; charset=utf-8", reason); }

struct Request {
  std::string method, target, path, query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  // When the text is empty or all blanks both searches give npos, so e is used only if b was
  // found. For "  a b " b is 2 and e is 4, giving "a b".
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The request head (up to the blank line); false when it is not HTTP/1.x.
bool parse_head(const std::string& head, Request* r) {
  size_t eol = head.find("\r\n");
  std::string line = head.substr(0, eol);
  // The first and last spaces delimit the target. In "GET /events?token=ab HTTP/1.1" a is 3 and b
  // is 20, so the target is the 16 characters between them. A line with a single space has a equal
  // to b and is refused.
  size_t a = line.find(' '), b = line.rfind(' ');
  if (a == std::string::npos || b == a) return false;
  r->method = line.substr(0, a);
  r->target = line.substr(a + 1, b - a - 1);
  if (line.substr(b + 1).rfind("HTTP/1.", 0) != 0 || r->target.empty() || r->target[0] != '/') return false;
  size_t q = r->target.find('?');
  r->path = r->target.substr(0, q);
  r->query = q == std::string::npos ? "" : r->target.substr(q + 1);
  // The caller keeps the line break that ends the last header line, so eol is always found here
  // and pos starts at the first header, or at the end of head when there are none.
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string::npos) next = head.size();
    std::string h = head.substr(pos, next - pos);
    pos = next + 2;
    if (h.empty()) continue;
    size_t colon = h.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string name = lower(h.substr(0, colon));
    if (r->headers.count(name)) return false;  // a repeated header is ambiguous: refuse it
    r->headers[name] = trim(h.substr(colon + 1));
  }
  return true;
}

// Returns the first item whose name matches exactly, without percent-decoding. In "a=1&token=ab"
// the second item starts at 4 and yields "ab"; "token=" yields an empty string, while a bare
// "token" counts as absent.
std::optional<std::string> query_value(const std::string& query, const std::string& key) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

bool same_secret(const std::string& a, const std::string& b) {
  // The sizes must be compared first because CRYPTO_memcmp reads a.size() bytes from both. Its
  // running time does not depend on where the contents differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// State of one socket, touched only by the loop thread. It goes from reading the head, to reading
// the body, to either waiting for a reply, streaming, or closing. Once drop has run the object is
// destroyed, so references to it must not be used after a call that may drop it.
struct Connection {
  uint64_t id;
  int fd;
  std::string in, out;
  bool head_done = false;
  size_t body_needed = 0;
  Request request;
  bool waiting = false;  // a reply is being computed
  bool stream = false;   // an event stream: stays open
  bool closing = false;  // close once `out` is written
};

class Bridge {
 public:
  Bridge(std::vector<std::string> argv) : argv_(std::move(argv)) {}

  // Returns 1 when listening fails, 2 when the services file cannot be applied, and 0 when the
  // loop ends. The socket already listens before the JSON line is printed, so a client that reads
  // the line can connect at once.
  int run() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below then overwrites addr with the port really
    // bound, which host_ and origin_ need.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::fprintf(stderr, "kavro-test-bridge: cannot listen on 127.0.0.1: %s\n", std::strerror(errno));
      return 1;
    }
    int port = ntohs(addr.sin_port);
    host_ = "127.0.0.1:" + std::to_string(port);
    origin_ = "http://" + host_;
    token_ = fs_util::random_hex(24);

    config_ = std::make_unique<platform::AppConfig>(
        platform::parse_app_config(platform::embedded_app_json(), platform::embedded_permissions_json()));
    run_setup_hook(argv_, pending_, LogStream::Stderr);
    shell_ = std::make_unique<platform::ShellServices>(*config_, platform::app_dirs(config_->identifier), nullptr,
                                                        nullptr, [this](std::function<void()> f) { pool_.post(std::move(f)); });
    // Nothing is launched or shown from browser tests: the opener records,
    // the print dialog is never confirmed, tokens stay in memory.
    shell_->set_opener(&opener_);
    // The services file of the tests, when given, points the account,
    // share and update services and the page's assistant at local HTTPS fakes. The updater service
    // exists only with a local update server: a browser test never reaches
    // the real one.
    if (const char* file = std::getenv(test_services::kVariable); file && *file) {
      try {
        auto local = test_services::load(file);
        test_services::apply(local, *config_);
        if (local.update_endpoint) {
          update::Settings updater = platform::updater_settings(*config_);
          test_services::apply(local, updater);
          updater_ = std::make_unique<update::Updater>(std::move(updater));
          shell_->set_updater(updater_.get(), [this](const std::string& name, const json& p) { events_.emit(name, p); });
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kavro-test-bridge: %s\n", e.what());
        return 2;
      }
    }
    // Must come after the services file was applied, since config_->account is read here.
    services_ = std::make_unique<Services>(Services{credentials_, platform::app_dirs(config_->identifier).data,
                                                    config_->account});
    dispatcher_ = std::make_unique<commands::Dispatcher>(
        commands::Supplied{events_, auth_, pending_, system_, services_.get()}, pool_);

    std::printf("%s\n", json{{"port", port}, {"token", token_}}.dump().c_str());
    // Stdout is fully buffered when it is a pipe, so without this flush a test waiting for the
    // port and token would hang.
    std::fflush(stdout);
    loop();
    return 0;
  }

 private:
  void loop() {
    std::string stdin_buf;
    for (;;) {
      // The first three slots are fixed and connections follow, so ids[i] belongs to fds[3 + i].
      // Both lists are rebuilt each turn, and a connection accepted during a turn is first polled
      // in the next one.
      std::vector<pollfd> fds = {{STDIN_FILENO, POLLIN, 0}, {box_.fd(), POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      std::vector<uint64_t> ids;
      for (auto& [id, c] : conns_) {
        // A stream is watched for its reader leaving; a connection awaiting its
        // reply is not read from until the reply is out.
        short ev = static_cast<short>((c->out.empty() ? 0 : POLLOUT) | (c->stream ? POLLRDHUP : 0) |
                                      (c->waiting || c->closing || c->stream ? 0 : POLLIN));
        fds.push_back({c->fd, ev, 0});
        ids.push_back(id);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) {
        char buf[4096];
        // Stdin is still blocking, so it is read just once per wake-up. A hang-up also lands here,
        // gives 0 and ends the loop.
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) return;  // stdin closed: the test is over
        stdin_buf.append(buf, static_cast<size_t>(n));
        // One read may hold several lines or only part of one; the unfinished tail stays in
        // stdin_buf for the next read.
        for (size_t nl; (nl = stdin_buf.find('\n')) != std::string::npos;) {
          std::string line = stdin_buf.substr(0, nl);
          stdin_buf.erase(0, nl + 1);
          // With exceptions turned off, bad JSON gives a discarded value, which is_object()
          // rejects below.
          json cmd = json::parse(line, nullptr, false);
          if (cmd.is_object() && cmd.contains("event") && cmd["event"].is_string())
            events_.emit(cmd["event"], cmd.value("payload", json(nullptr)));
          else if (!line.empty())
            std::fprintf(stderr, "kavro-test-bridge: ignored stdin line (want {\"event\",\"payload\"})\n");
        }
        if (stdin_buf.size() > kMaxBodyBytes) stdin_buf.clear();
      }
      if (fds[1].revents) deliver(box_.take());
      if (fds[2].revents) accept_all();
      for (size_t i = 0; i < ids.size(); ++i) {
        // Looked up again by id, because deliver may have dropped the connection earlier in this
        // turn. Ids are not reused, whereas accept_all may already have been given the same
        // descriptor number for a new client.
        auto it = conns_.find(ids[i]);
        if (it == conns_.end()) continue;
        Connection& c = *it->second;
        short re = fds[3 + i].revents;
        if (re & (POLLERR | POLLHUP | POLLNVAL)) {
          drop(c.id);
          continue;
        }
        // A false result means c has been destroyed, so nothing below may touch it.
        if ((re & POLLOUT) && !flush(c)) continue;
        if (re & POLLIN) read_from(c);
        else if ((re & POLLRDHUP) && c.stream) drop(c.id);
      }
    }
  }

  void accept_all() {
    // Accepts until the non-blocking listener has no more to give. The new sockets are
    // non-blocking too, because flush and read_from both loop until EAGAIN.
    for (;;) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      // With 64 connections open the next one is accepted and closed at once; left in the backlog
      // it would keep the listener readable and the loop spinning.
      if (conns_.size() >= kMaxConnections) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->id = ++next_id_;
      c->fd = fd;
      conns_[c->id] = std::move(c);
    }
  }

  void drop(uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    ::close(it->second->fd);
    conns_.erase(it);
  }

  // Write what is pending; false when the connection is gone.
  bool flush(Connection& c) {
    while (!c.out.empty()) {
      ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        drop(c.id);
        return false;
      }
      c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.closing) {
      drop(c.id);
      return false;
    }
    return true;
  }

  // Queues the final reply and tries to send it. The flush may finish and destroy c, so callers
  // return straight away without using it.
  void answer(Connection& c, std::string bytes) {
    c.out += bytes;
    c.closing = true;
    c.waiting = false;
    flush(c);
  }

  void deliver(std::deque<Outgoing> items) {
    for (auto& o : items) {
      if (o.connection == 0) {
        // The ids are copied first because flush can drop a stream, and erasing from conns_ while
        // iterating over it would invalidate the iterator.
        std::vector<uint64_t> streams;
        for (auto& [id, c] : conns_)
          if (c->stream) streams.push_back(id);
        for (auto id : streams) {
          auto it = conns_.find(id);
          if (it == conns_.end()) continue;
          it->second->out += o.bytes;
          flush(*it->second);
        }
        continue;
      }
      auto it = conns_.find(o.connection);
      // A connection that left while its command ran is no longer in the map, and its reply is
      // discarded.
      if (it != conns_.end()) answer(*it->second, std::move(o.bytes));
    }
  }

  // Collects the head, then the declared body, and passes the request on once exactly that many
  // bytes are present. Each path that answers, drops or handles returns at once, since c may be
  // gone by then.
  void read_from(Connection& c) {
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(c.id);
      c.in.append(buf, static_cast<size_t>(n));
      if (!c.head_done) {
        size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (c.in.size() > kMaxHeaderBytes) return answer(c, plain(431, "Request Header Fields Too Large"));
          continue;
        }
        if (end > kMaxHeaderBytes) return answer(c, plain(431, "Request Header Fields Too Large"));
        if (!parse_head(c.in.substr(0, end + 2), &c.request)) return answer(c, plain(400, "Bad Request"));
        // Removes the head with its 4-byte terminator, so from here on c.in holds only body bytes,
        // some of which may have come in the same recv.
        c.in.erase(0, end + 4);
        c.head_done = true;
        if (c.request.header("transfer-encoding")) return answer(c, plain(501, "Not Implemented"));
        if (auto cl = c.request.header("content-length")) {
          // At most 12 digits, so stoull below can neither throw on bad text nor overflow 64 bits.
          if (cl->empty() || cl->size() > 12 || cl->find_first_not_of("0123456789") != std::string::npos)
            return answer(c, plain(400, "Bad Request"));
          unsigned long long want = std::stoull(*cl);
          if (want > kMaxBodyBytes) return answer(c, plain(413, "Content Too Large"));
          c.body_needed = static_cast<size_t>(want);
        }
      }
      if (c.in.size() > c.body_needed) return answer(c, plain(400, "Bad Request"));  // no pipelining
      // Without a Content-Length body_needed stays 0, so a plain GET is handled as soon as its
      // head is complete.
      if (c.in.size() == c.body_needed) return handle(c);
    }
  }

  // Host names this bridge; Origin, when sent, is this bridge's own.
  bool from_our_page(const Request& r, bool origin_required) const {
    auto host = r.header("host");
    if (!host || *host != host_) return false;
    auto origin = r.header("origin");
    if (!origin) return !origin_required;
    return *origin == origin_;
  }

  void handle(Connection& c) {
    const Request& r = c.request;
    if (r.path == "/invoke") {
      if (r.method != "POST") return answer(c, plain(405, "Method Not Allowed"));
      auto token = r.header("x-kavro-token");
      if (!from_our_page(r, true) || !token || !same_secret(*token, token_)) return answer(c, plain(403, "Forbidden"));
      // Without a length the body counts as empty and any bytes after the head would be refused,
      // so the caller is told what is needed instead.
      if (!r.header("content-length")) return answer(c, plain(411, "Length Required"));
      return invoke(c);
    }
    if (r.path == "/events") {
      // The token comes in the query because a browser's EventSource cannot set request headers.
      auto token = query_value(r.query, "token");
      if (r.method != "GET") return answer(c, plain(405, "Method Not Allowed"));
      if (!from_our_page(r, false) || !token || !same_secret(*token, token_)) return answer(c, plain(403, "Forbidden"));
      c.stream = true;
      // There is no Content-Length and no call to answer, so the connection stays open. The ":
      // connected" line is a Server-Sent Events comment, which readers ignore.
      c.out += "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
               "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n";
      flush(c);
      return;
    }
    if (!from_our_page(r, false)) return answer(c, plain(403, "Forbidden"));
    if (r.method != "GET" && r.method != "HEAD") return answer(c, plain(405, "Method Not Allowed"));
    auto page = platform::serve_page_asset(r.path, config_->page.entry, config_->csp_text(), &assets::find,
                                           config_->page_service_api_origin);
    const char* reason = page.status == 200 ? "OK" : page.status == 404 ? "Not Found" : "Internal Server Error";
    std::string bytes = response(page.status, reason, page.mime_type, page.body, page.headers);
    // Only the body is cut; the headers, including the Content-Length of the full body, stay as
    // GET would send them.
    if (r.method == "HEAD") bytes.resize(bytes.size() - page.body.size());
    answer(c, std::move(bytes));
  }

  void invoke(Connection& c) {
    c.waiting = true;
    uint64_t id = c.id;
    // Captures the id and not c, because it may run on a worker after the connection has gone.
    // Even an immediate reply goes through the mailbox, so c is never answered inside this call.
    // The status is 200 for failed commands too; the envelope carries the outcome.
    auto reply = [this, id](commands::Reply r) {
      box_.post({id, response(200, "OK", "application/json", platform::ipc::envelope(r))});
    };
    auto request = platform::ipc::parse_request(c.in);
    c.in.clear();
    if (auto* m = std::get_if<platform::ipc::Malformed>(&request)) return reply({false, json(m->reason)});
    if (auto* s = std::get_if<platform::ipc::ShellCall>(&request))
      return shell_->handle(config_->window.label, s->service, s->command, s->args, reply, s->duplicate);
    auto& call = std::get<platform::ipc::CommandCall>(request);
    dispatcher_->invoke(call.name, std::move(call.payload), reply);
  }

  std::vector<std::string> argv_;
  // Declared before events_, which keeps a reference to it; likewise the printers, dialog and
  // opener stand before system_, which is built from them.
  Mailbox box_;
  BridgeEvents events_{box_};
  AuthState auth_;
  PendingFile pending_;
  WorkerPool pool_;
  std::unique_ptr<platform::AppConfig> config_;
  std::unique_ptr<platform::ShellServices> shell_;
  std::unique_ptr<update::Updater> updater_;
  std::unique_ptr<Printers> printers_ = platform::cups_printers();
  kavro_test::RecordingOpener opener_;
  NoPrintDialog print_dialog_;
  SystemServices system_{*printers_, print_dialog_, opener_};
  platform::MemoryCredentialStore credentials_;
  std::unique_ptr<Services> services_;
  std::unique_ptr<commands::Dispatcher> dispatcher_;
  int listen_fd_ = -1;
  std::string host_, origin_, token_;
  uint64_t next_id_ = 0;
  std::map<uint64_t, std::unique_ptr<Connection>> conns_;
};

}  // namespace

int main(int argc, char** argv) {
  // Writing to a stdout or stderr pipe whose reader has left then fails with an error instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  Bridge bridge(std::move(args));
  int rc = bridge.run();
  std::fflush(stdout);
  // _Exit runs no destructors and flushes no stdio buffers, hence the explicit flush just before
  // it.
  std::_Exit(rc);  // commands still running on workers are abandoned with the test
}

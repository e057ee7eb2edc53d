/*
 * Checks that the first launch becomes the primary and that later ones hand it their arguments
 * over a Unix socket. A sender writes a frame of magic, length and JSON body and reads back a
 * one-byte ack; the primary takes connections only while its GLib context is iterated. Tests
 * therefore run the sender on a thread or in a child process and pump the context with serve_until
 * until it is done. RuntimeDir must be declared before Primary, so that the socket is made in the
 * scratch folder and closed before that folder goes.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "src/platform/single_instance.h"
#include "test_support.h"

namespace si = kavro_desktop_lib::platform::single_instance;
using kavro_test::Scratch;
namespace fs = std::filesystem;

namespace {

// XDG_RUNTIME_DIR pointed at a scratch folder for one test.
struct RuntimeDir {
  Scratch scratch;
  std::optional<std::string> saved;
  // Remembers whether the variable was set at all, since the destructor has to tell an unset
  // variable from an empty one when it puts the old state back.
  RuntimeDir() {
    if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved = v;
    chmod(scratch.dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", scratch.dir.c_str(), 1);
  }
  ~RuntimeDir() {
    if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
};

// A primary instance whose main context the test drives.
struct Primary {
  // A context of its own, separate from the default one. Nothing is accepted or read until
  // serve_until iterates it, so the test decides when the primary is responsive.
  GMainContext* ctx = g_main_context_new();
  std::unique_ptr<si::Instance> instance;
  std::vector<si::Launch> received;
  Primary() {
    si::Role role;
    instance = si::Instance::acquire("com.example.test", {{"first"}, "/"}, &role);
    EXPECT_EQ(role, si::Role::Primary);
    if (instance) instance->listen([this](si::Launch l) { received.push_back(std::move(l)); }, ctx);
  }
  // The instance goes first because it listens on this context; the test's reference is dropped
  // only after that.
  ~Primary() {
    instance.reset();
    g_main_context_unref(ctx);
  }
  // Serve until `done` holds; the peer runs on another thread or process.
  template <class F>
  void serve_until(F done) {
    while (!done()) g_main_context_iteration(ctx, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Send raw bytes and report whether the listener answered the ack.
bool send_raw(const std::string& path, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the path always ends in NUL.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error. The listener may drop a bad
  // frame early, and SIGPIPE would then end the test program.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closes only the sending side: the listener sees the end of the data, which the cut-short and
  // trailing cases depend on, while the ack can still be read.
  shutdown(fd, SHUT_WR);
  char c = 0;
  ssize_t n = recv(fd, &c, 1, 0);
  close(fd);
  return n == 1 && c == 'A';
}

// The eight bytes before a body: the magic and the length with its highest byte first, so 24 is
// sent as 00 00 00 18 in hex.
std::string header(uint32_t len) {
  std::string h = "KVR1";
  for (int s = 24; s >= 0; s -= 8) h += static_cast<char>((len >> s) & 0xff);
  return h;
}

}  // namespace

TEST(SingleInstance, FramesRoundTripAndLeaveOutArgumentsThatAreNotUtf8) {
  si::Launch l{{"/usr/bin/kavro", "kavro://share/x", "\xff\xfe.pdf", "caffè.pdf"}, "/home/u"};
  std::string frame = si::encode_frame(l);
  ASSERT_EQ(frame.substr(0, 4), "KVR1");
  std::string why;
  // Skips the magic and the four length bytes, as decode_body takes the JSON alone.
  auto back = si::decode_body(frame.substr(8), &why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->argv, (std::vector<std::string>{"/usr/bin/kavro", "kavro://share/x", "caffè.pdf"}));
  EXPECT_EQ(back->cwd, "/home/u");
  for (const char* bad : {"", "[]", "{\"argv\":[\"a\"]}", "{\"argv\":[1],\"cwd\":\"/\"}", "{\"argv\":\"a\",\"cwd\":\"/\"}"})
    EXPECT_FALSE(si::decode_body(bad, &why)) << bad;
}

TEST(SingleInstance, RelativePdfArgumentsNameTheSendersFolder) {
  // Only the first relative PDF argument is joined to the sender's folder: with "/w", "b.pdf"
  // becomes "/w/b.pdf" but the "c.pdf" after it stays. The suffix matches in either case, options
  // and links are left alone, and an empty folder changes nothing.
  struct Case {
    si::Launch launch;
    std::vector<std::string> want;
  } cases[] = {
      {{{"kavro", "doc.pdf"}, "/home/u/docs"}, {"kavro", "/home/u/docs/doc.pdf"}},
      {{{"kavro", "sub/doc.PDF"}, "/home/u/"}, {"kavro", "/home/u/sub/doc.PDF"}},
      {{{"kavro", "/abs/doc.pdf"}, "/home/u"}, {"kavro", "/abs/doc.pdf"}},
      {{{"kavro", "-x.pdf", "b.pdf", "c.pdf"}, "/w"}, {"kavro", "-x.pdf", "/w/b.pdf", "c.pdf"}},
      {{{"kavro", "doc.pdf"}, ""}, {"kavro", "doc.pdf"}},
      {{{"kavro", "kavro://auth/callback?code=1"}, "/w"}, {"kavro", "kavro://auth/callback?code=1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(si::resolve_against_sender(c.launch), c.want);
}

TEST(SingleInstance, SocketFolderIsPrivate) {
  RuntimeDir rt;
  std::string why;
  auto dir = si::socket_dir(&why);
  ASSERT_TRUE(dir) << why;
  struct stat st;
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(dir->c_str(), 0755);  // ours but loosened: tightened again
  ASSERT_TRUE(si::socket_dir(&why));
  ASSERT_EQ(lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  fs::remove(*dir);
  fs::create_symlink(rt.scratch.path("elsewhere"), *dir);  // a link is never trusted
  // The link now leads to a real folder, so the refusal is due to the link itself and not to a
  // missing target.
  fs::create_directories(rt.scratch.path("elsewhere"));
  EXPECT_FALSE(si::socket_dir(&why));
}

TEST(SingleInstance, LaterLaunchIsHandedToThePrimary) {
  RuntimeDir rt;
  Primary primary;
  ASSERT_TRUE(primary.instance);
  struct stat st;
  ASSERT_EQ(stat(primary.instance->socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);

  // Minus one means that the later launch has not finished. It runs on its own thread so that this
  // one is free to serve the primary meanwhile.
  std::atomic<int> role{-1};
  std::thread later([&] {
    si::Role r;
    auto none = si::Instance::acquire("com.example.test", {{"kavro", "kavro://share/abc", "a.pdf"}, "/work"}, &r);
    role = static_cast<int>(r);
  });
  primary.serve_until([&] { return role != -1; });
  later.join();
  EXPECT_EQ(role, static_cast<int>(si::Role::HandedOver));
  ASSERT_EQ(primary.received.size(), 1u);
  EXPECT_EQ(primary.received[0].argv, (std::vector<std::string>{"kavro", "kavro://share/abc", "a.pdf"}));
  EXPECT_EQ(primary.received[0].cwd, "/work");
}

TEST(SingleInstance, MalformedFramesAreDroppedAndTheListenerGoesOn) {
  RuntimeDir rt;
  Primary primary;
  ASSERT_TRUE(primary.instance);
  const std::string body = R"({"argv":["kavro"],"cwd":"/"})";
  // Each frame breaks one rule. The 24-byte body is valid JSON padded with two spaces to match its
  // header, so only the number inside argv is wrong there.
  const std::string cases[] = {
      "XXXX" + header(5).substr(4) + "hello",
      header(0),
      header(si::kMaxFrameBytes + 1),
      header(8) + "not json",
      header(24) + R"({"argv":[1],"cwd":"/"}  )",
      header(static_cast<uint32_t>(body.size())) + body + "trailing",
      header(static_cast<uint32_t>(body.size())) + body.substr(0, 5),  // ends early
  };
  for (const auto& bytes : cases) {
    std::atomic<int> acked{-1};
    std::thread peer([&] { acked = send_raw(primary.instance->socket_path(), bytes); });
    primary.serve_until([&] { return acked != -1; });
    peer.join();
    EXPECT_EQ(acked, 0);
  }
  EXPECT_TRUE(primary.received.empty());
  // The same body with a correct header is acked and delivered, so the seven bad frames left the
  // listener working.
  std::atomic<int> acked{-1};
  std::thread peer([&] { acked = send_raw(primary.instance->socket_path(), header(static_cast<uint32_t>(body.size())) + body); });
  primary.serve_until([&] { return acked != -1; });
  peer.join();
  EXPECT_EQ(acked, 1);
  EXPECT_EQ(primary.received.size(), 1u);
}

TEST(SingleInstance, StaleSocketFileDoesNotBlockTheFirstLaunch) {
  RuntimeDir rt;
  std::string why;
  auto dir = si::socket_dir(&why);
  ASSERT_TRUE(dir);
  Scratch unused;
  // A plain file now sits where the socket belongs. The temporary stream closes at the end of the
  // statement, so the file is complete before Primary starts.
  std::ofstream(*dir + "/com.example.test.sock") << "left over";
  Primary primary;
  EXPECT_TRUE(primary.instance);
}

TEST(SingleInstance, AnotherUserIsRefusedEvenWhenItCanReachTheSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  RuntimeDir rt;
  Primary primary;
  ASSERT_TRUE(primary.instance);
  // Open the way so that only the peer check stands between the two users.
  std::string path = primary.instance->socket_path();
  // Others need search permission on both folders and access to the socket itself, or the
  // connection would fail on file modes before the peer check.
  chmod(rt.scratch.dir.c_str(), 0711);
  chmod(fs::path(path).parent_path().c_str(), 0711);
  chmod(path.c_str(), 0777);
  const std::string body = R"({"argv":["kavro","kavro://share/evil"],"cwd":"/"})";
  pid_t child = fork();
  if (child == 0) {
    // The group changes first, because the process may no longer do so once it has given up root.
    // Exit code 3 marks a failed switch, so it can't pass for a refusal. _exit skips the
    // destructors, which would otherwise clean up the parent's folder and socket.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    _exit(send_raw(path, header(static_cast<uint32_t>(body.size())) + body) ? 0 : 1);
  }
  int status = -1;
  // WNOHANG lets the parent keep serving while the child runs; a blocking wait would leave the
  // child's request unserved.
  primary.serve_until([&] { return waitpid(child, &status, WNOHANG) == child; });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // connected, but no answer
  EXPECT_TRUE(primary.received.empty());
}

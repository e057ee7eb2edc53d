// The loopback bridge that browser tests use: the same envelope as the window,
// the page files with their policy, events as Server-Sent Events, and requests
// refused unless they come from the bridge's own page with its token.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "src/platform/app_config.h"
#include "src/platform/page_assets.h"
#include "src/util/embedded_assets.h"
#include "test_support.h"
#include "tests/https_fake.h"

using kavro_test::Child;
using kavro_test::Scratch;
using nlohmann::json;

namespace {

// Connects to the bridge on the loopback interface and returns the descriptor, which the caller
// has to close, or -1 if nothing accepts the connection.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Limits each receive to 30 seconds, so a bridge that stops answering fails the test instead of
  // hanging it.
  timeval tv{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Returns whatever one receive delivers, which may be part of a message or several at once. An
// empty string stands for the end of the stream, an error or the timeout alike.
std::string read_some(int fd) {
  char buf[65536];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Status 0 means that there was no usable HTTP answer, so a failed connection can't match an
// expected code. has() looks for a whole header line with its exact spelling and case.
struct Response {
  int status = 0;
  std::string head, body;
  bool has(const std::string& header_line) const { return head.find("\r\n" + header_line + "\r\n") != std::string::npos; }
};

// Sends a request exactly as written and reads until the bridge closes the connection. Raw text
// lets tests send malformed requests that an HTTP client would not produce. It suits only answers
// that end; the event stream has to be read by hand.
Response http_exchange(int port, const std::string& raw) {
  Response r;
  int fd = connect_to(port);
  if (fd < 0) return r;
  send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
  std::string all;
  for (std::string part; !(part = read_some(fd)).empty();) all += part;
  close(fd);
  size_t end = all.find("\r\n\r\n");
  if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return r;
  // Nine characters skip "HTTP/1.1 ", and atoi stops at the space after the number.
  r.status = std::atoi(all.c_str() + 9);
  // Keeps the line break of the last header, since has() wants one on both sides and would
  // otherwise miss that header.
  r.head = all.substr(0, end + 2);
  r.body = all.substr(end + 4);
  return r;
}

// Runs the bridge as a child process and learns its port and token from the first JSON line it
// prints. `child` is declared after `scratch`, so it is destroyed before the folder it works in.
struct Bridge {
  Scratch scratch;
  std::string pdf = scratch.file("Preventivo.pdf");
  std::unique_ptr<Child> child;
  int port = 0;
  std::string token, origin, host;

  explicit Bridge(std::map<std::string, std::optional<std::string>> env = {}) {
    env["TMPDIR"] = scratch.path("");
    child = std::make_unique<Child>(
        std::vector<std::string>{std::string(KAVRO_BUILD_DIR) + "/kavro-test-bridge", "Preventivo.pdf"}, env,
        scratch.dir.string(), false, true);
    auto line = child->line_starting({"{"}, std::chrono::seconds(30));
    // Without that line within 30 seconds the port stays 0. A constructor can't fail the test with
    // ASSERT, so each test checks the port before it goes on.
    if (!line) return;
    json hello = json::parse(*line);
    port = hello["port"];
    token = hello["token"];
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
  }

  // Posts a command as the page would. The two flags leave out the token or the Origin header, and
  // `extra` can then supply a wrong one without sending the header twice. Its text has to end each
  // line with a line break.
  Response invoke(const std::string& body, const std::string& extra = "", bool with_token = true, bool with_origin = true) {
    std::string req = "POST /invoke HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\n";
    if (with_token) req += "X-Kavro-Token: " + token + "\r\n";
    if (with_origin) req += "Origin: " + origin + "\r\n";
    req += extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return http_exchange(port, req);
  }
};

}  // namespace

TEST(TestBridge, CommandsAnswerWithTheWindowsEnvelope) {
  Bridge b;
  ASSERT_GT(b.port, 0) << b.child->seen;
  // The order of the first two cases counts: the pending file is handed out once, so the second
  // request gets null. That also covers a message without `args`.
  struct Case {
    std::string body;
    json want;
  } cases[] = {
      {R"({"cmd":"take_pending_file","args":{}})", {{"ok", true}, {"value", b.pdf}}},
      {R"({"cmd":"take_pending_file"})", {{"ok", true}, {"value", nullptr}}},
      {R"({"cmd":"nosuch","args":{}})", {{"ok", false}, {"error", "Command nosuch not found"}}},
      {R"({"cmd":"Take_pending_file"})", {{"ok", false}, {"error", "Command Take_pending_file not found"}}},
      {R"({"shell":"window","cmd":"minimize"})", {{"ok", false}, {"error", "shell command not available: window.minimize"}}},
      {R"({"shell":"window","cmd":"set_title"})", {{"ok", false}, {"error", "shell command not permitted: window.set_title"}}},
      {R"({"shell":"path","cmd":"join","args":{"paths":["/a","b.pdf"]}})", {{"ok", true}, {"value", "/a/b.pdf"}}},
      {"not json", {{"ok", false}, {"error", "IPC message is not a JSON object"}}},
  };
  for (const auto& c : cases) {
    Response r = b.invoke(c.body);
    // A failed command still answers with HTTP 200; the failure is told by `ok` in the body. Other
    // status codes are left for requests that the bridge turns away itself.
    ASSERT_EQ(r.status, 200) << c.body << "\n" << r.head;
    EXPECT_TRUE(r.has("Content-Type: application/json"));
    EXPECT_EQ(json::parse(r.body), c.want) << c.body;
  }
}

TEST(TestBridge, ServesThePageWithItsPolicy) {
  Bridge b;
  ASSERT_GT(b.port, 0);
  using namespace kavro_desktop_lib::platform;
  AppConfig cfg = parse_app_config(embedded_app_json(), embedded_permissions_json());
  // The expected page is built in this process by the same function and from the embedded assets,
  // so the test needs no copy of the page or its policy.
  auto want = serve_page_asset("/index.html", cfg.page.entry, cfg.csp_text(), &kavro_desktop_lib::assets::find);
  for (const char* path : {"/", "/index.html"}) {
    Response r = http_exchange(b.port, std::string("GET ") + path + " HTTP/1.1\r\nHost: " + b.host + "\r\n\r\n");
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, want.body);
    EXPECT_TRUE(r.has("Content-Security-Policy: " + cfg.csp_text())) << r.head;
  }
  EXPECT_EQ(http_exchange(b.port, "GET /nope.js HTTP/1.1\r\nHost: " + b.host + "\r\n\r\n").status, 404);
  // A module script request carries the page's own origin.
  EXPECT_EQ(http_exchange(b.port, "GET /index.html HTTP/1.1\r\nHost: " + b.host + "\r\nOrigin: " + b.origin + "\r\n\r\n").status, 200);
}

TEST(TestBridge, RefusesRequestsThatAreNotFromItsPage) {
  Bridge b;
  ASSERT_GT(b.port, 0);
  const std::string body = R"({"cmd":"take_pending_file"})";
  // Each request here gets one thing wrong and leaves the rest right, so every 403 can be put down
  // to a single check.
  EXPECT_EQ(b.invoke(body, "", false).status, 403);                              // no token
  EXPECT_EQ(b.invoke(body, "X-Kavro-Token: 00\r\n", false).status, 403);        // wrong token
  EXPECT_EQ(b.invoke(body, "", true, false).status, 403);                        // no Origin
  EXPECT_EQ(b.invoke(body, "Origin: http://evil.example\r\n", true, false).status, 403);
  // The Origin has to match as text: localhost with the right port is refused although the
  // bridge's own page uses the numeric loopback address.
  EXPECT_EQ(b.invoke(body, "Origin: http://localhost:" + std::to_string(b.port) + "\r\n", true, false).status, 403);
  // Another Host: a page served under some other name (DNS rebinding).
  EXPECT_EQ(http_exchange(b.port, "GET /index.html HTTP/1.1\r\nHost: evil.example:" + std::to_string(b.port) + "\r\n\r\n").status, 403);
  EXPECT_EQ(http_exchange(b.port, "GET /index.html HTTP/1.1\r\n\r\n").status, 403);
  EXPECT_EQ(http_exchange(b.port, "GET /index.html HTTP/1.1\r\nHost: " + b.host + "\r\nOrigin: http://evil.example\r\n\r\n").status, 403);
  // The event stream takes its token in the query, because a browser's EventSource can't set
  // request headers.
  EXPECT_EQ(http_exchange(b.port, "GET /events?token=nope HTTP/1.1\r\nHost: " + b.host + "\r\n\r\n").status, 403);
  EXPECT_EQ(http_exchange(b.port, "GET /invoke HTTP/1.1\r\nHost: " + b.host + "\r\n\r\n").status, 405);
  // The pending file is still there: none of the refused calls reached the command.
  EXPECT_EQ(json::parse(b.invoke(body).body)["value"], b.pdf);
}

TEST(TestBridge, BoundsRequestSizes) {
  Bridge b;
  ASSERT_GT(b.port, 0);
  std::string big_header = "GET / HTTP/1.1\r\nHost: " + b.host + "\r\nX-Pad: " + std::string(20000, 'a') + "\r\n\r\n";
  // The 20000-byte header alone is over the limit; the request is otherwise complete and valid.
  EXPECT_EQ(http_exchange(b.port, big_header).status, 431);
  // Only the length is announced and no body follows. The 413 therefore has to come from the
  // header, without waiting for data or reserving room for it.
  std::string huge = "POST /invoke HTTP/1.1\r\nHost: " + b.host + "\r\nOrigin: " + b.origin + "\r\nX-Kavro-Token: " + b.token +
                     "\r\nContent-Length: 999999999999\r\n\r\n";
  EXPECT_EQ(http_exchange(b.port, huge).status, 413);
  // The body is well formed, but this way of sending it is not supported: the bridge relies on a
  // stated length to bound what it reads.
  std::string chunked = "POST /invoke HTTP/1.1\r\nHost: " + b.host + "\r\nOrigin: " + b.origin + "\r\nX-Kavro-Token: " + b.token +
                        "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n";
  EXPECT_EQ(http_exchange(b.port, chunked).status, 501);
  EXPECT_EQ(http_exchange(b.port, "garbage\r\n\r\n").status, 400);
  // The second Host is the right one, but two of them are refused outright instead of choosing
  // either.
  EXPECT_EQ(http_exchange(b.port, "GET / HTTP/1.1\r\nHost: a\r\nHost: " + b.host + "\r\n\r\n").status, 400);
  EXPECT_EQ(b.invoke(R"({"cmd":"take_pending_file"})").status, 200);  // still serving
}

TEST(TestBridge, EventsStreamAndStdinEndsTheBridge) {
  Bridge b;
  ASSERT_GT(b.port, 0);
  int fd = connect_to(b.port);
  ASSERT_GE(fd, 0);
  std::string req = "GET /events?token=" + b.token + " HTTP/1.1\r\nHost: " + b.host + "\r\nAccept: text/event-stream\r\n\r\n";
  send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  // Waits until the stream is open before any event is written, as one sent earlier might find no
  // listener. The data can arrive in pieces, so it is gathered until the marker is complete.
  while (got.find(": connected\n\n") == std::string::npos) {
    std::string part = read_some(fd);
    ASSERT_FALSE(part.empty()) << got;
    got += part;
  }
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // Each line on the bridge's standard input is one JSON event and comes out as one `data:` record
  // ended by a blank line. The escaped quotes in the first payload have to survive the trip.
  ASSERT_TRUE(b.child->write_stdin(R"({"event":"open-file","payload":"/tmp/a \"b\".pdf"})" "\n"
                                   R"({"event":"deep-link","payload":"kavro://share/x"})" "\n"));
  std::string events;
  const std::string want = "data: {\"event\":\"open-file\",\"payload\":\"/tmp/a \\\"b\\\".pdf\"}\n\n"
                           "data: {\"event\":\"deep-link\",\"payload\":\"kavro://share/x\"}\n\n";
  // Reads on until enough bytes are in, since the two records may come together or apart. The full
  // comparison afterwards catches any surplus.
  while (events.size() < want.size()) {
    std::string part = read_some(fd);
    ASSERT_FALSE(part.empty()) << events;
    events += part;
  }
  EXPECT_EQ(events, want);
  // The end of standard input is the bridge's signal to stop, so it exits by itself with code 0
  // even while an event stream is open.
  b.child->close_stdin();
  EXPECT_EQ(b.child->wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(read_some(fd).empty());  // the stream ends with the bridge
  close(fd);
}

// The services file points the bridge's share command and updater service at
// local HTTPS fakes; without one the bridge has no updater at all.
TEST(TestBridge, TheServicesFileReachesLocalServicesOnly) {
  kavro_test::TempDir dir;
  kavro_test::TestPki pki(dir.path());
  // One server plays both services: the update path gets a release description, and any other
  // target gets the share answer.
  kavro_test::HttpsFake api(pki.cert_file, pki.key_file, [](const kavro_test::Exchange& ex) {
    if (ex.target == "/kavro/latest.json")
      return kavro_test::Reply{200, R"({"version":"0.2.4","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/k.tar.gz","signature":"s"}}})"};
    return kavro_test::Reply{201, R"({"data":{"token":"s-1","shareUrl":"u"}})"};
  });
  const std::string services = dir.file("services.json");
  // The stream is a temporary and closes at the end of this statement, so the bridge finds the
  // whole file when it starts.
  std::ofstream(services) << json{{"caFile", pki.ca_file},
                                  {"serviceApiOrigin", api.origin()},
                                  {"updateEndpoint", api.origin() + "/kavro/latest.json"}}
                                 .dump();
  // NO_PROXY keeps requests to the local fake from going through a proxy set on the machine.
  Bridge b({{"KAVRO_TEST_SERVICES", services}, {"NO_PROXY", "127.0.0.1"}});
  ASSERT_GT(b.port, 0) << b.child->seen;
  json share = {{"cmd", "create_share_link"},
                {"args", {{"apiBase", api.origin()}, {"accessToken", "t"}, {"documentId", "d"}}}};
  // The service's shareUrl comes back as share_url, and the expiry it did not send is reported as
  // null instead of being left out.
  EXPECT_EQ(json::parse(b.invoke(share.dump()).body),
            json({{"ok", true}, {"value", {{"token", "s-1"}, {"share_url", "u"}, {"expires_at", nullptr}}}}));
  EXPECT_EQ(json::parse(b.invoke(R"({"shell":"updater","cmd":"check"})").body),
            json({{"ok", true}, {"value", {{"available", false}}}}));
  // One request for the share link and one for the update check: both reached the fake, and the
  // check downloaded nothing.
  EXPECT_EQ(api.requests().size(), 2u);

  Bridge plain;
  ASSERT_GT(plain.port, 0);
  EXPECT_EQ(json::parse(plain.invoke(R"({"shell":"updater","cmd":"check"})").body),
            json({{"ok", false}, {"error", "shell command not available: updater.check"}}));
}

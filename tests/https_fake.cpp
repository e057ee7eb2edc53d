/*
 * Makes throwaway certificates with the openssl command line and runs a small TLS server on the
 * loopback address. The constructor loads the certificate, binds a port and starts one thread,
 * which accepts a connection, reads a single request from it, records it, answers with the
 * handler's reply and closes. The test's thread and the server's thread share the handler, the
 * recorded requests and the count of broken connections, all under one mutex. A pipe wakes the
 * server thread for shutdown, and the destructor joins it before releasing what it uses.
 */
#include "tests/https_fake.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "tests/pdf_fixtures.h"

namespace kavro_test {

namespace {

// Throws when the command fails, so a fixture never goes on with missing files. The message uses
// args[0], so the list must not be empty.
void openssl_cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto out = run_command(argv);
  if (out.exit_code != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + out.err);
}

// A P-256 CA (certificate and key) named `name` in `dir`.
void make_ca(const std::string& dir, const std::string& name) {
  // With -nodes the key is written unencrypted, so make_server can sign with it without a
  // passphrase prompt.
  openssl_cli({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               dir + "/" + name + "-ca.key", "-out", dir + "/" + name + "-ca.pem", "-days", "2", "-subj",
               "/CN=" + name + " test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"});
}

// A server certificate for 127.0.0.1 signed by the CA `ca`.
void make_server(const std::string& dir, const std::string& ca, const std::string& name) {
  const std::string ext = dir + "/" + name + ".ext";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(ext) << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                        "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n";
  openssl_cli({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               dir + "/" + name + ".key", "-out", dir + "/" + name + ".csr", "-subj", "/CN=127.0.0.1"});
  openssl_cli({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + ca + "-ca.pem", "-CAkey",
               dir + "/" + ca + "-ca.key", "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days", "2",
               "-extfile", ext});
}

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// Each CA must exist before it signs. The name "stranger" serves both a CA and a server without a
// clash, because CA files end in -ca.pem and -ca.key.
TestPki::TestPki(const std::string& dir) {
  make_ca(dir, "trusted");
  make_ca(dir, "stranger");
  make_server(dir, "trusted", "server");
  make_server(dir, "stranger", "stranger");
  ca_file = dir + "/trusted-ca.pem";
  cert_file = dir + "/server.pem";
  key_file = dir + "/server.key";
  stranger_cert_file = dir + "/stranger.pem";
  stranger_key_file = dir + "/stranger.key";
}

std::string Exchange::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return {};
}

HttpsFake::HttpsFake(const std::string& cert_file, const std::string& key_file, Handler handler)
    : handler_(std::move(handler)) {
  // A client that stops reading (a body over its cap) must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the fake server cannot load its certificate");
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so bind takes a free one; getsockname then writes the chosen port back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("the fake server cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() uses the context, the socket and the pipe at once.
  thread_ = std::thread([this] { serve(); });
}

// The byte ends the poll in serve(). A connection being handled is finished first, so join can
// wait for it.
HttpsFake::~HttpsFake() {
  (void)!::write(wake_[1], "x", 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// A request already being answered keeps the handler it copied; the new one applies to later
// requests.
void HttpsFake::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<Exchange> HttpsFake::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpsFake::broken_connections() {
  std::lock_guard lock(mutex_);
  return broken_;
}

void HttpsFake::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so shutdown wins over a waiting connection.
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Ten seconds for each blocking read or write, so a silent client cannot hold the only thread
    // forever.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    handle(fd);
    ::close(fd);
  }
}

// Frees the SSL object on each path but leaves the descriptor to serve(), which closes it.
void HttpsFake::handle(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Clearing the thread's OpenSSL error queue keeps this failure from showing up in the next
  // connection.
  auto broken = [&] {
    std::lock_guard lock(mutex_);
    ++broken_;
    SSL_free(ssl);
    ERR_clear_error();
  };
  if (SSL_accept(ssl) != 1) return broken();
  std::string in;
  char buf[16384];
  size_t head_end;
  // The head may arrive in several reads, and the last of them may already hold part of the body.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return broken();
    in.append(buf, static_cast<size_t>(n));
  }
  Exchange ex;
  std::string head = in.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // Splits at the first and last space: in "GET /a HTTP/1.1" they are at 3 and 6, so the target is
  // the 2 characters from 4.
  size_t s1 = request_line.find(' '), s2 = request_line.rfind(' ');
  ex.method = request_line.substr(0, s1);
  ex.target = request_line.substr(s1 + 1, s2 - s1 - 1);
  ex.version = request_line.substr(s2 + 1);
  for (size_t pos = line_end == std::string::npos ? head.size() : line_end + 2; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    // The head was cut before the blank line, so its last header has no line ending.
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    ex.headers.emplace_back(line.substr(0, colon), value);
    pos = end + 2;
  }
  // Without the header this is strtoul of an empty string, 0, and no further body is read.
  size_t length = std::strtoul(ex.header("Content-Length").c_str(), nullptr, 10);
  ex.body = in.substr(head_end + 4);
  while (ex.body.size() < length) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return broken();
    ex.body.append(buf, static_cast<size_t>(n));
  }
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the handler runs, so a client holding its reply can already find the request
    // in requests().
    requests_.push_back(ex);
    // Copied so that it runs outside the lock; a handler may then call requests() or set_handler()
    // without deadlock.
    handler = handler_;
  }
  Reply reply = handler(ex);
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Fake\r\nContent-Type: " + reply.content_type +
                    "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  out += "\r\n" + reply.body;
  for (size_t sent = 0; sent < out.size();) {
    int n = SSL_write(ssl, out.data() + sent, static_cast<int>(std::min<size_t>(out.size() - sent, 1 << 16)));
    // A client that stops reading ends the sending but is not counted as broken, since its request
    // was read.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace kavro_test

// A local HTTPS server for tests of the account commands: a certificate
// authority and a certificate for 127.0.0.1 made with the openssl command
// line, and a server on an ephemeral port of 127.0.0.1 that records every
// request and answers through the test's handler. One connection at a time.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavro_test {

// ca.pem (trusted by the tests), server.pem/server.key (127.0.0.1, signed by
// it) and stranger.pem/stranger.key (127.0.0.1, signed by a CA nobody trusts).
struct TestPki {
  explicit TestPki(const std::string& dir);
  std::string ca_file, cert_file, key_file, stranger_cert_file, stranger_key_file;
};

struct Exchange {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
  // The first value of a header, by case-insensitive name ("" when absent).
  std::string header(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // more of them (Location)
};

class HttpsFake {
 public:
  using Handler = std::function<Reply(const Exchange&)>;
  HttpsFake(const std::string& cert_file, const std::string& key_file, Handler handler);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  void set_handler(Handler handler);
  std::vector<Exchange> requests();
  // Connections that ended before a request was read (a refused handshake).
  int broken_connections();

 private:
  void serve();
  void handle(int fd);

  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  Handler handler_;
  std::vector<Exchange> requests_;
  int broken_ = 0;
  std::thread thread_;
};

}  // namespace kavro_test

// HTTPS requests, certificate and name always verified.
//
// One HTTPS request through libcurl, the way the account commands make
// them: a fresh connection per request, HTTPS only, the server's certificate
// and name always verified, connect and transfer time-outs, no redirects,
// and a cap on the body read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/error.h"

namespace kavro_desktop_lib::inline util::http {

struct Options {
  // Trust only the certificates of this PEM file; unset: SSL_CERT_FILE /
  // SSL_CERT_DIR when set, else the system bundle.
  std::optional<std::string> ca_file;
  long connect_timeout_seconds = 10;
  long transfer_timeout_seconds = 60;
  size_t max_body = size_t{1} << 20;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string body;
};

struct Response {
  long status = 0;
  std::string body;
  // Set when the head arrived but the body could not be read whole (a
  // broken transfer, a body over the cap): the reason.
  std::optional<std::string> body_error;
  bool success() const { return status >= 200 && status <= 299; }
};

// POST; the error is the client's text when no answer head arrived (no
// connection, TLS failure, a header value holding control characters).
kavro_pdf_engine::Expected<Response, std::string> post(const Request& request, const Options& options);

// Told of a download's progress: once its announced size is known (nullopt
// when the server gives none), then of every piece as it arrives.
struct Progress {
  virtual ~Progress() = default;
  virtual void started(std::optional<size_t> content_length) = 0;
  virtual void received(size_t bytes) = 0;
};

// GET, with the same rules as `post`; `progress` may be null.
kavro_pdf_engine::Expected<Response, std::string> get(const Request& request, const Options& options,
                                                      Progress* progress = nullptr);

// The query part of an absolute URL ("" when it has none), by libcurl's URL
// parser; nullopt when it is not one, with the parser's reason in `why`.
std::optional<std::string> url_query(const std::string& url, std::string* why);

// The libcurl implementations behind post, get and url_query, in the
// module of the system libraries (src/system_libraries.h forwards to them).
kavro_pdf_engine::Expected<Response, std::string> curl_perform(const Request& request, const Options& options, bool post,
                                                               Progress* progress);
std::optional<std::string> curl_url_query(const std::string& url, std::string* why);

// "404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string status_text(long status);

}  // namespace kavro_desktop_lib::util::http

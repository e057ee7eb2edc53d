/*
 * Performs one HTTPS GET or POST through a libcurl easy handle that lives for a single call, and
 * extracts the query part of a URL with curl's own parser. `curl_perform` checks and builds the
 * headers, sets the limits and the trusted certificates, then blocks while curl hands body chunks
 * to `on_body`. A `Sink` on its stack carries the body, the size cap and the progress receiver
 * between the two. A failure before any HTTP status comes back as an error text; a later one is
 * returned inside the response, beside the bytes already received.
 */
#include "src/util/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace kavro_desktop_lib::inline util::http {

namespace {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What `on_body` keeps between chunks; curl holds a plain pointer to it, so it must outlive the
// transfer.
struct Sink {
  std::string body;
  size_t max = 0;
  // Tells a stop at the cap from other write errors, which curl reports with the same code.
  bool over = false;
  CURL* curl = nullptr;
  Progress* progress = nullptr;
  bool started = false;
};

// Curl calls this for successive pieces of the body; returning a count other than `n` makes it
// abort with CURLE_WRITE_ERROR.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->progress && !sink->started) {
    sink->started = true;
    // Stays -1 when the server declares no length, and the progress receiver then gets nullopt.
    curl_off_t length = -1;
    curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink->progress->started(length >= 0 ? std::optional<size_t>(static_cast<size_t>(length)) : std::nullopt);
  }
  // A chunk that would pass the cap is dropped whole: with max 10 and 8 bytes held, 3 more give
  // 11, so the body stays at 8. Exactly 10 is accepted.
  if (sink->body.size() + n > sink->max) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body.append(data, n);
  if (sink->progress) sink->progress->received(n);
  return n;
}

// A CR or LF inside a header would start another header line in the request. Tabs are refused too.
bool has_control_character(const std::string& s) {
  // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and count as below 0x20.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Picks one source of trusted certificates: the caller's file, then the environment, then the
// system bundle.
void set_trust(CURL* curl, const Options& o) {
  if (o.ca_file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, o.ca_file->c_str());
    // Clears curl's built-in folder, so only the given file counts.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    return;
  }
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // One variable is enough to replace both settings; the one that is unset or empty is cleared.
  if ((file && *file) || (dir && *dir)) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file && *file ? file : nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir && *dir ? dir : nullptr);
    return;
  }
  curl_easy_setopt(curl, CURLOPT_CAINFO, "/etc/ssl/certs/ca-certificates.crt");
}

// One request: HTTPS only, verified, timed, no redirects, body capped.
// The host part of an https URL, for messages.
std::string host_of(const std::string& url) {
  size_t at = url.find("://");
  size_t begin = at == std::string::npos ? 0 : at + 3;
  size_t end = url.find_first_of("/?#", begin);
  std::string authority = url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // Drops user and password so they never reach a message, but keeps the port: "u:p@host:8443"
  // becomes "host:8443".
  if (size_t user = authority.rfind('@'); user != std::string::npos) authority.erase(0, user + 1);
  return authority;
}

// Why a transfer failed, as an Italian sentence naming the server; curl's
// own texts are English.
std::string failure_text(CURLcode rc, const std::string& url) {
  const std::string host = host_of(url);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "impossibile trovare il server " + host + " (nome non risolto)";
    case CURLE_COULDNT_RESOLVE_PROXY: return "impossibile trovare il proxy per il server " + host;
    case CURLE_COULDNT_CONNECT: return "impossibile connettersi al server " + host;
    case CURLE_OPERATION_TIMEDOUT: return "il server " + host + " non ha risposto in tempo";
    case CURLE_PEER_FAILED_VERIFICATION: return "il certificato del server " + host + " non è valido o non è attendibile";
    case CURLE_SSL_CONNECT_ERROR: return "connessione sicura con il server " + host + " non riuscita";
    case CURLE_SSL_CACERT_BADFILE: return "impossibile leggere i certificati attendibili del sistema";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return "la connessione con il server " + host + " si è interrotta";
    case CURLE_UNSUPPORTED_PROTOCOL: return "indirizzo non consentito: è ammesso solo HTTPS (" + host + ")";
    case CURLE_URL_MALFORMAT: return "indirizzo del server non valido";
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR: return "trasferimento dal server " + host + " interrotto";
    case CURLE_OUT_OF_MEMORY: return "memoria insufficiente per il trasferimento";
    case CURLE_TOO_MANY_REDIRECTS: return "il server " + host + " ha rinviato troppe volte";
    default: return "errore di rete con il server " + host + " (codice curl " + std::to_string(static_cast<int>(rc)) + ")";
  }
}

}  // namespace

kavro_pdf_engine::Expected<Response, std::string> curl_perform(const Request& request, const Options& options, bool post,
                                                               Progress* progress) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    // Checked before anything is sent; the message names the header but leaves out its value,
    // which may be secret.
    if (has_control_character(name) || has_control_character(value))
      return std::string("valore dell'intestazione HTTP `" + name + "` non valido: contiene caratteri di controllo");
    curl_slist* grown = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (!grown) return std::string("memoria insufficiente");
    // On failure the append leaves the old list untouched and still owned here, so ownership moves
    // only after success.
    headers.release();
    headers.reset(grown);
  }
  // No "Expect: 100-continue" round trip.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));

  // Declared after `headers`, so destroyed before it: curl keeps a pointer to the list without
  // copying it.
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) return std::string("impossibile creare il client HTTP");
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  Sink sink;
  sink.max = options.max_body;
  sink.curl = c;
  sink.progress = progress;
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A 3xx answer is returned to the caller as it is.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  set_trust(c, options);
  // Keeps curl from using signals for its timeouts, which is unsuitable with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, options.transfer_timeout_seconds);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  if (post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // Curl does not copy the body, so `request` must stay alive during the transfer; the explicit
    // size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);

  CURLcode rc = curl_easy_perform(c);
  Response response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  std::string why = failure_text(rc, request.url);
  // Status 0 means no HTTP answer arrived. With a status, the caller gets it even if the body was
  // cut short.
  if (rc != CURLE_OK && response.status == 0) return why;
  response.body = std::move(sink.body);
  // Tested before `rc`, because stopping at the cap also sets an error code whose text would hide
  // the real reason.
  if (sink.over)
    response.body_error = "risposta del server più grande di " + std::to_string(options.max_body) + " byte";
  else if (rc != CURLE_OK)
    response.body_error = why;
  return response;
}

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
}  // namespace

// Returns nullopt, with the reason in `why`, only when the URL does not parse; a URL without a
// query gives an empty string.
std::optional<std::string> curl_url_query(const std::string& url, std::string* why) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  // The flag accepts schemes that curl itself cannot transfer.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    *why = curl_url_strerror(rc);
    return std::nullopt;
  }
  char* query = nullptr;
  // With no flags the query keeps its percent escapes undecoded.
  rc = curl_url_get(handle.get(), CURLUPART_QUERY, &query, 0);
  std::string out = rc == CURLUE_OK && query ? query : "";
  curl_free(query);
  return out;
}

}  // namespace kavro_desktop_lib::util::http


/*
 * Finds the newest offered version, measures it against what is installed and, on request,
 * downloads, verifies and installs it for the next start. check and download_and_install both
 * build on newest_installed and newest; the latter fetches the manifest again, so it needs no
 * earlier check. Package bytes reach install_package after the signature and then the signed name
 * and version have been accepted. Failures travel back as texts, and an empty one means success.
 */
#include "src/update/updater.h"

#include <algorithm>

#include "src/update/install.h"
#include "src/update/minisign.h"
#include "src/update/signed_release.h"

namespace kavro_desktop_lib::update {

using nlohmann::json;

// An unavailable offer is reported without version or notes, even though check fills them in
// either case.
nlohmann::json Check::to_json() const {
  json out = {{"available", available}};
  if (available) {
    out["version"] = version;
    out["body"] = notes;
  }
  return out;
}

// Tries the endpoints in order and moves on after a failed request, an error status or a broken
// body; the last such reason is reported when none is left. A body that arrives but does not parse
// ends the search, with no further endpoint asked.
kavro_pdf_engine::Expected<Manifest, std::string> Updater::newest() {
  if (settings_.endpoints.empty()) return std::string("Nessun server di aggiornamento configurato");
  std::string last_error;
  for (const auto& url : settings_.endpoints) {
    // A copy per request, so the manifest's size cap does not touch the shared settings.
    http::Options options = settings_.http;
    options.max_body = settings_.max_manifest;
    auto answer = http::get({url, {{"Accept", "application/json"}}, ""}, options);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    if (!answer->success()) {
      last_error = "il server ha risposto " + http::status_text(answer->status);
      continue;
    }
    if (answer->body_error) {
      last_error = *answer->body_error;
      continue;
    }
    auto manifest = parse_manifest(answer->body);
    if (!manifest) return "Manifesto degli aggiornamenti non valido: " + manifest.error();
    return manifest;
  }
  return "Controllo degli aggiornamenti fallito: " + last_error;
}

kavro_pdf_engine::Expected<Updater::Installed, std::string> Updater::newest_installed() const {
  auto running = Version::parse(settings_.current_version);
  if (!running) return "Versione installata non valida: " + settings_.current_version;
  Installed newest{*running, settings_.current_version, false};
  // An update installed before this start is what runs next: an offer is
  // measured against it too, or an older signed one could take its place.
  if (settings_.install_root)
    if (auto staged_text = staged_version(*settings_.install_root))
      if (auto staged = Version::parse(*staged_text); staged && compare(*staged, *running) > 0)
        newest = {*staged, *staged_text, true};
  return newest;
}

kavro_pdf_engine::Expected<Check, std::string> Updater::check() {
  // Done before the request, so a bad installed version fails without using the network.
  auto installed = newest_installed();
  if (!installed) return installed.error();
  auto manifest = newest();
  if (!manifest) return manifest.error();
  Check c;
  // With 0.4.0 already staged, an offer of 0.4.0 is not available, even while 0.3.0 is running.
  c.available = compare(manifest->version, installed->version) > 0;
  c.version = manifest->version_text;
  c.notes = manifest->notes;
  return c;
}

namespace {

// Turns download callbacks into JSON events. It holds the sink by reference, so it must not
// outlive the sink it was given.
struct Reporter : http::Progress {
  const ProgressSink& sink;
  explicit Reporter(const ProgressSink& s) : sink(s) {}
  void started(std::optional<size_t> length) override {
    json data = json::object();
    // Left out when the length is unknown, so listeners must cope without a total.
    if (length) data["contentLength"] = *length;
    sink({{"event", "Started"}, {"data", data}});
  }
  // Passes on the count as received; no running sum is kept here.
  void received(size_t bytes) override { sink({{"event", "Progress"}, {"data", {{"chunkLength", bytes}}}}); }
};

}  // namespace

std::string Updater::download_and_install(const ProgressSink& progress) {
  // Checked before anything is downloaded: a build that cannot switch
  // versions, or a key that cannot verify, stops here.
  if (!settings_.install_root) return "Questa installazione di Kavro non si aggiorna da sola";
  auto key = parse_public_key(settings_.public_key);
  if (!key) return "La chiave pubblica degli aggiornamenti non è valida";
  auto installed = newest_installed();
  if (!installed) return installed.error();
  auto manifest = newest();
  if (!manifest) return manifest.error();
  // Nothing is downloaded for an equal or older offer. The answer depends on `staged`, so that a
  // user waiting for a restart is told the update is already in place.
  if (int order = compare(manifest->version, installed->version); order <= 0) {
    if (!installed->staged) return "Nessun aggiornamento disponibile";
    if (order == 0)
      return "Nessun aggiornamento disponibile: la versione " + manifest->version_text +
             " è già installata e sarà in uso al prossimo avvio";
    return "Nessun aggiornamento disponibile: la versione offerta " + manifest->version_text +
           " non è più recente della versione installata " + installed->text;
  }

  http::Options options = settings_.http;
  options.max_body = settings_.max_package;
  // Raises a shorter configured limit to 1800 seconds for the package and keeps a longer one.
  options.transfer_timeout_seconds = std::max<long>(options.transfer_timeout_seconds, 1800);
  Reporter reporter(progress);
  auto download = http::get({manifest->url, {}, ""}, options, &reporter);
  if (!download) return "Download dell'aggiornamento fallito: " + download.error();
  if (!download->success()) return "Download dell'aggiornamento fallito: il server ha risposto " + http::status_text(download->status);
  if (download->body_error) return "Download dell'aggiornamento fallito: " + *download->body_error;

  // Filled by verify on success, and the source of the signed name and version checked next.
  std::string trusted_comment;
  if (std::string why = verify(*key, download->body, manifest->signature, &trusted_comment); !why.empty())
    return "Firma dell'aggiornamento non valida: " + why;
  // Measured against the newest installed version, which may be the staged one rather than the one
  // running.
  if (std::string why = check_signed_release(trusted_comment, *manifest, installed->version, installed->text);
      !why.empty())
    return "Firma dell'aggiornamento non valida: " + why;
  // The version text becomes a folder name here, after it was matched to the signed one.
  if (std::string why = install_package(*settings_.install_root, download->body, manifest->version_text, settings_.unpack);
      !why.empty())
    return "Installazione dell'aggiornamento fallita: " + why;
  // Sent after the switch succeeded; a failure returns its reason with no closing event, so
  // listeners cannot rely on "Finished" to end.
  progress({{"event", "Finished"}, {"data", nullptr}});
  return "";
}

}  // namespace kavro_desktop_lib::update

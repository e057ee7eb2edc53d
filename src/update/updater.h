// The updater behind the page's "updater" shell service: asks the update
// server's manifest whether a newer version exists, downloads its package
// with progress, checks the package's minisign signature with the configured
// key before anything is unpacked, and installs it for the next start.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/update/install.h"
#include "src/update/manifest.h"
#include "src/util/http_client.h"

namespace kavro_desktop_lib::update {

struct Settings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string public_key;              // the minisign public key (file text or its Base64)
  std::string current_version;
  std::optional<std::string> install_root;  // nullopt: this build does not update itself
  http::Options http;
  size_t max_manifest = size_t{1} << 20;
  size_t max_package = size_t{512} << 20;
  UnpackLimits unpack;
};

// What the page is told of a check.
struct Check {
  bool available = false;
  std::string version, notes;
  nlohmann::json to_json() const;
};

// Progress events as the page reads them: {"event": "Started", "data": {...}}.
using ProgressSink = std::function<void(const nlohmann::json&)>;

class Updater {
 public:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}

  // The newest version the server offers, if it is newer than every version
  // installed: the running one and the one staged for the next start.
  kavro_pdf_engine::Expected<Check, std::string> check();
  // Downloads, verifies and installs the newest version; empty on success.
  std::string download_and_install(const ProgressSink& progress);

 private:
  kavro_pdf_engine::Expected<Manifest, std::string> newest();
  // The newest installed version, running or staged; an error text when the
  // running version cannot be read.
  struct Installed {
    Version version;
    std::string text;
    bool staged = false;  // newer than the running one, waiting for a restart
  };
  kavro_pdf_engine::Expected<Installed, std::string> newest_installed() const;

  Settings settings_;
};

}  // namespace kavro_desktop_lib::update

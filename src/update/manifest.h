// The update server's manifest: the newest version, its notes and, per
// platform, the package address and its minisign signature.
//
//   {"version": "0.3.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "..."}}}
//
// `signature` is the text of the package's .minisig file, or that text in Base64.
#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"
#include "src/update/version.h"

namespace kavro_desktop_lib::update {

inline constexpr const char* kPlatform = "linux-x86_64";

struct Manifest {
  Version version;
  std::string version_text;
  std::string notes;
  std::string url;
  std::string signature;
};

// The manifest for `platform`, or why it cannot be used.
kavro_pdf_engine::Expected<Manifest, std::string> parse_manifest(std::string_view json_text,
                                                                 std::string_view platform = kPlatform);

}  // namespace kavro_desktop_lib::update

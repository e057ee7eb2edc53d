// Certificate chain validation against trust roots, for signatures found
// intact, and the loader of the system's root certificates.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/cms/der.h"
#include "src/cms/root_index.h"
#include "src/cms/signed_data.h"

namespace kavro_desktop_lib::cms {

enum class ChainFailure { UnknownIssuer, Expired, NotYetValid, NotForDocumentSigning, UnsupportedAlgorithm, NoTrustStore, Other };

// The JSON string of a failure ("unknown_issuer", ...).
const char* chain_failure_text(ChainFailure f);

struct ChainResult {
  bool trusted = false;
  std::optional<ChainFailure> failure;
};

// Judge the signer certificate at `when`, with the intermediates the
// signature carries and the given roots; no revocation checking.
ChainResult verify_chain(der::View signer, const std::vector<der::Bytes>& intermediates,
                         const std::vector<der::Bytes>& roots, SystemTime when);
// The same against a store of roots (system_root_store); a store without
// anchors is "no_trust_store".
ChainResult verify_chain(der::View signer, const std::vector<der::Bytes>& intermediates, const RootStore& roots,
                         SystemTime when);

// What the root loader answers: certificates and load errors.
struct RootLoad {
  std::vector<der::Bytes> certificates;
  std::vector<std::string> errors;
};
// SSL_CERT_FILE / SSL_CERT_DIR when set (sorted, duplicates removed), else
// the system bundle /etc/ssl/certs/ca-certificates.crt.
RootLoad load_root_certificates();
// The roots as a list, loaded anew on every call; load errors become warn
// log lines. Verification looks roots up by subject instead
// (system_root_store), parsing only those a chain needs.
std::vector<der::Bytes> system_roots();

}  // namespace kavro_desktop_lib::cms

// The system's trust roots as a verification store that finds a root by its
// subject only when a path search asks for an issuer, so a verification
// costs what its chain needs rather than a parse of every root. The PEM
// file (SSL_CERT_FILE, else Debian's bundle) is indexed once by the shape
// of each subject, without parsing its certificates, and a root's subject
// hash is computed only when a name of its shape is asked for;
// SSL_CERT_DIR's folders are
// read as OpenSSL's hashed directories (<subject hash>.N). The store is kept
// for the process, made anew when the variables name other places.
#pragma once

#include <memory>

#include <openssl/x509_vfy.h>

namespace kavro_desktop_lib::cms {

// A verification store; null store: no usable trust anchor at all.
struct RootStore {
  std::shared_ptr<X509_STORE> store;
};

// The system's roots as above; files that cannot be read are logged once
// ("store certificati di sistema: {}") when the store is made.
std::shared_ptr<const RootStore> system_root_store();

}  // namespace kavro_desktop_lib::cms

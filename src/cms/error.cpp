/*
 * Turns a CmsError into Italian display text, appending the detail for the kinds whose factories
 * take one.
 */
#include "src/cms/error.h"

namespace kavro_desktop_lib::cms {

std::string CmsError::display() const {
  // Without a default label the compiler can warn when a new Kind has no text; the final return
  // covers values outside the enum.
  switch (kind_) {
    case Kind::WrongPassword: return "Password del certificato errata o file PKCS#12 non leggibile";
    case Kind::NoPrivateKey: return "Il file PKCS#12 non contiene una chiave privata abbinata a un certificato";
    case Kind::UnsupportedKey: return "Tipo di chiave non supportato: " + detail_;
    case Kind::UnsupportedAlgorithm: return "Algoritmo non supportato: " + detail_;
    case Kind::InvalidCms: return "Struttura CMS non valida: " + detail_;
    case Kind::NoSignerCertificate: return "Il CMS non contiene il certificato del firmatario";
    case Kind::SigningFailed: return "Firma fallita: " + detail_;
  }
  return detail_;
}

}  // namespace kavro_desktop_lib::cms

// X.509 certificates as the CMS layer reads them: the DER split into the
// fields that signing, verification and the summaries need, plus the short
// descriptions shown to the user (CertSummary, display names, time texts).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/cms/der.h"
#include "src/cms/error.h"

namespace kavro_desktop_lib::cms {

// A parsed certificate. The views point into the shared DER buffer, so
// copies stay valid.
struct Certificate {
  std::shared_ptr<const der::Bytes> buffer;
  std::string_view der;          // the whole certificate
  std::string_view serial;       // INTEGER content
  std::string_view issuer;       // Name, whole encoding
  std::string_view subject;      // Name, whole encoding
  der::Tlv not_before, not_after;
  std::string_view spki;         // SubjectPublicKeyInfo, whole encoding
  std::string spki_algorithm;    // dotted OID
  std::optional<std::string_view> spki_params;  // whole encoding of the parameters
  std::string_view public_key;   // subjectPublicKey bits (no unused-bit octet)
  std::optional<std::string_view> subject_key_id;  // first subjectKeyIdentifier, decoded
  std::optional<bool> is_ca;     // basicConstraints cA, when the extension is present
  bool has_eku = false;
  std::vector<std::string> eku;  // dotted OIDs of extendedKeyUsage
  std::string signature_algorithm;  // dotted OID of the certificate's own signature
};

// Parse one DER certificate (nothing may follow it).
CmsResult<Certificate> parse_certificate(der::View der);

struct CertSummary {
  std::string subject;
  std::string issuer;
  std::string valid_from;
  std::string valid_to;
  bool self_signed = false;
};

// Display text of an X.509 Name (whole encoding): the first usable common
// name, else the RFC 4514 form of the whole Name. Never fails.
std::string display_name(der::View name);
CertSummary summarize(const Certificate& cert);
CmsResult<CertSummary> certificate_summary(der::View der);

// A UTCTime or GeneralizedTime as "YYYY-MM-DD HH:MM:SS", as encoded.
std::optional<std::string> decode_time(const der::Tlv& value);
std::optional<std::string> decode_time(der::View encoded);

// Names equal attribute by attribute (types, string tags, bytes).
bool names_equal(der::View a, der::View b);

}  // namespace kavro_desktop_lib::cms

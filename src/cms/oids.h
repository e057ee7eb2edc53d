// Object identifiers of the CMS layer, in dotted form.
#pragma once

namespace kavro_desktop_lib::cms::oids {

// Stands twice in a signature made here: as the value of the contentType attribute, and as the
// type in the content info, which carries no content bytes.
inline constexpr const char* kData = "1.2.840.113549.1.7.1";
inline constexpr const char* kSignedData = "1.2.840.113549.1.7.2";
inline constexpr const char* kContentType = "1.2.840.113549.1.9.3";
inline constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
inline constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";

inline constexpr const char* kSha1 = "1.3.14.3.2.26";
inline constexpr const char* kSha256 = "2.16.840.1.101.3.4.2.1";
inline constexpr const char* kSha384 = "2.16.840.1.101.3.4.2.2";
inline constexpr const char* kSha512 = "2.16.840.1.101.3.4.2.3";

// Also labels the PKCS#1 v1.5 signatures made here, with NULL parameters; it names no hash, so a
// reader learns that from the digest algorithm.
inline constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
inline constexpr const char* kSha1WithRsa = "1.2.840.113549.1.1.5";
inline constexpr const char* kSha256WithRsa = "1.2.840.113549.1.1.11";
inline constexpr const char* kSha384WithRsa = "1.2.840.113549.1.1.12";
inline constexpr const char* kSha512WithRsa = "1.2.840.113549.1.1.13";
// Names no hash by itself: the hash, the mask function and the salt length travel in its
// parameters.
inline constexpr const char* kRsaPss = "1.2.840.113549.1.1.10";
inline constexpr const char* kMgf1 = "1.2.840.113549.1.1.8";
// ECDSA identifiers name their hash, so signing writes them with no parameters at all.
inline constexpr const char* kEcdsaSha256 = "1.2.840.10045.4.3.2";
inline constexpr const char* kEcdsaSha384 = "1.2.840.10045.4.3.3";
inline constexpr const char* kEcdsaSha512 = "1.2.840.10045.4.3.4";

// X.509 puts the curve of an EC key in this algorithm's parameters, for example one of the two
// identifiers below.
inline constexpr const char* kEcPublicKey = "1.2.840.10045.2.1";
inline constexpr const char* kP256 = "1.2.840.10045.3.1.7";
inline constexpr const char* kP384 = "1.3.132.0.34";

inline constexpr const char* kCommonName = "2.5.4.3";
inline constexpr const char* kSubjectKeyIdentifier = "2.5.29.14";
inline constexpr const char* kBasicConstraints = "2.5.29.19";
inline constexpr const char* kExtendedKeyUsage = "2.5.29.37";

}  // namespace kavro_desktop_lib::cms::oids

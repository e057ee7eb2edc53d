// PKCS#12 reading: the bytes are a PKCS#12 file protected with
// kPkcs12Password (the seeds are real ones, some without MAC or
// encryption so the bags themselves are reached). An identity that reads
// signs a short text, which must then verify.
#include <chrono>

#include "src/cms/identity.h"
#include "src/cms/signed_data.h"
#include "tests/fuzz/fuzz_corpus.h"
#include "tests/fuzz/fuzz_support.h"

namespace cms = kavro_desktop_lib::cms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  auto id = cms::SigningIdentity::from_pkcs12(file, kavro_fuzz::kPkcs12Password);
  if (!id.ok()) return 0;
  (void)id->summary();
  (void)id->debug();
  (void)cms::signed_size_estimate(*id);
  auto signature = cms::sign_detached(*id, kavro_fuzz::kSignedContent, std::chrono::system_clock::now());
  if (!signature.ok()) return 0;
  auto verified = cms::verify_detached(*signature, kavro_fuzz::kSignedContent);
  // A key that does not belong to the certificate signs, but cannot verify.
  if (!verified.ok()) kavro_fuzz::fail("our own signature does not read back: " + verified.error().display());
  if (!verified->digest_matches) kavro_fuzz::fail("our own signature's digest does not match");
  return 0;
}

// DER and CMS reading and verification: the bytes are a detached signature
// over kSignedContent (the seeds are real signatures of it), read as a
// SignedData, verified, and their certificates judged and summarised.
#include <chrono>

#include "src/cms/certificate.h"
#include "src/cms/chain.h"
#include "src/cms/signed_data.h"
#include "tests/fuzz/fuzz_corpus.h"

namespace cms = kavro_desktop_lib::cms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view blob(reinterpret_cast<const char*>(data), size);
  auto verified = cms::verify_detached(blob, kavro_fuzz::kSignedContent);
  if (verified.ok()) {
    // Its own certificate as the only root: the chain code runs to the end.
    cms::verify_chain(verified->certificate_der, verified->chain, {verified->certificate_der},
                      std::chrono::system_clock::now());
  }
  auto signed_data = cms::parse_signed_data(blob);
  if (signed_data.ok()) {
    for (const auto& entry : cms::embedded_certificates(*signed_data)) cms::summarize(entry.cert);
  }
  (void)cms::signer_certificate(blob);
  (void)cms::certificate_summary(blob);
  if (auto der = cms::ber_content_info_to_der(blob)) (void)cms::parse_signed_data(*der);
  return 0;
}

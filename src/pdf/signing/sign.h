// Digital signatures in PDF files: finding and verifying every signature a
// file carries (on the raw bytes, without the object model), laying out a
// new visible signature as an incremental update, and the signing and
// certificate commands.
#pragma once

#include <array>
#include <ctime>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/pdf/document/byte_ranges.h"
#include "src/cms/chain.h"
#include "src/cms/error.h"
#include "src/cms/identity.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::file_windows {
class FileWindows;
}

namespace kavro_desktop_lib::pdf::sign {

// --- certificate summaries shown to the user ---

struct SignatureInfo {
  std::string signer, valid_from, valid_to, issuer;
  nlohmann::json to_json() const;
};
SignatureInfo signature_info(const cms::CertSummary& s);

// CmsError -> KavroError: a wrong password is the coded cert_wrong_password.
KavroError cms_error(const cms::CmsError& e);

// read_certificate_info: the certificate a PKCS#12 file holds.
Result<SignatureInfo> read_certificate_info(const std::string& certificate_path, const std::string& password);

// --- verification ---

struct ByteRangeCoverage {
  bool covers_whole_document = false;
  uint64_t covered_bytes = 0, file_size = 0, unsigned_leading_bytes = 0, unsigned_trailing_bytes = 0;
  uint64_t gap_start = 0, gap_end = 0;
  nlohmann::json to_json() const;
};

struct SignatureVerification {
  uint32_t index = 0;
  std::string integrity = "unverifiable";
  bool digest_matches = false;
  bool trust_chain_verified = false;
  std::optional<cms::ChainFailure> trust_failure;
  bool self_signed = false;
  std::string signer, issuer, valid_from, valid_to;
  std::optional<std::string> signing_time, digest_algorithm, sub_filter;
  std::array<int64_t, 4> byte_range{};
  std::optional<ByteRangeCoverage> coverage;
  std::optional<std::string> detail;
  // Whether a change can be appended to the file as a revision, so that this
  // signature stays valid for its own; false for a file that can be changed
  // only by writing it whole (one that is read only by repairing it).
  bool revision_appendable = true;
  // For a certification signature, the changes its DocMDP permission allows
  // (1 none, 2 form filling and signing, 3 those and annotations); nothing
  // for an ordinary signature. Broken when a later revision makes a change
  // the level forbids, while the signed bytes may still be intact.
  std::optional<int> certification_level;
  bool certification_broken = false;
  nlohmann::json to_json() const;
};

// The /SubFilter name of the signature dictionary holding the /ByteRange key
// at `key_offset`: within 4096 bytes before the key (plus `skipped`, the
// length of the signature's own /Contents when it lies in between), else as
// far after it, never past the object's end.
std::optional<std::string> find_sub_filter(std::string_view bytes, uint64_t key_offset, uint64_t skipped = 0);
// Coverage, or the Italian text of the fault.
Result<ByteRangeCoverage> byte_range_coverage(const std::array<int64_t, 4>& v, uint64_t file_size);
Result<std::string> extract_contents_blob(std::string_view bytes, const std::array<int64_t, 4>& v);
Result<std::string> decode_pdf_hex(std::string_view text);
std::optional<size_t> der_total_len(std::string_view bytes);
// The two signed ranges, in file order, as views into `bytes`.
Result<std::array<std::string_view, 2>> extract_covered_bytes(std::string_view bytes, const std::array<int64_t, 4>& v);

// Every signature of the file's bytes, judged at `now` against `roots`.
std::vector<SignatureVerification> verify_signatures(std::string_view bytes, const cms::RootStore& roots,
                                                     cms::SystemTime now);
// The command body: the path check, reading, roots from the system.
Result<std::vector<SignatureVerification>> verify_pdf_signature(const std::string& path);

// --- layout of a new signature ---

// Adds one unsigned visible signature (placeholders for /ByteRange and
// /Contents) to the PDF in `input` and answers the bytes of the new file.
// `input` is consumed: the incremental layout appends to it. The dictionary's
// /M is `signing_time`, the moment the box's date line shows too.
Result<std::string> lay_out_signature(std::string input, const std::string& path, const std::vector<std::string>& lines,
                                      uint32_t page_index, double x, double y, double width, double height,
                                      const std::string& signer, const std::optional<std::string>& reason,
                                      const std::optional<std::string>& location, size_t placeholder_len,
                                      size_t existing_signatures, std::time_t signing_time);

// Draws a line WinAnsiEncoding cannot carry at a size: the content
// operations that show it from the current text position.
using LineDrawer = std::function<std::string(const std::string& line, float size)>;
// The appearance stream's content for the box size and lines: Helvetica
// (/KavroSigF1) for each line WinAnsi carries, `shaped` for the others
// (without it they are drawn in Helvetica as best it can).
std::string appearance_content(const std::vector<std::string>& lines, float width, float height,
                               const LineDrawer& shaped = {});
// A PDF text string: a literal for ASCII text, UTF-16BE with BOM otherwise.
std::string pdf_text_string(std::string_view utf8);

// --- signing ---

Result<size_t> signature_placeholder_len(const cms::SigningIdentity& id);
std::optional<size_t> find_sig_contents_placeholder(std::string_view bytes, size_t width);
// Empty on success, else the error text.
std::optional<std::string> patch_byte_range_from(std::string& bytes, size_t start, const std::array<int64_t, 4>& v);

struct SignRequest {
  std::string path, output_path, certificate_path, certificate_password;
  std::optional<std::string> reason, location;
  uint32_t sig_page = 0;
  double sig_x = 0, sig_y = 0, sig_width = 0, sig_height = 0;
};
Result<SignatureInfo> sign_pdf_x509(const SignRequest& request);

}  // namespace kavro_desktop_lib::pdf::sign

// Password protection: the standard security handler at revision 6
// (AES-256) with a fixed permission set. Passwords never reach a log line
// or an error text.
#pragma once

#include <string>

#include "src/util/result.h"

class QPDF;

namespace kavro_desktop_lib::pdf::security {

// Permissions granted to a user who opens with the user password: print,
// print at full quality, extraction for accessibility (flags 0xA04).
inline constexpr unsigned kPermissionFlags = 0xA04;

// Protects the document in `doc` and answers the complete encrypted file.
// The owner password falls back to the user password when empty.
Result<std::string> encrypt_document(QPDF& doc, const std::string& user_password, const std::string& owner_password);

// Whether both passwords can protect a file (password_prep::prepare): the
// refusal of the first that cannot. An empty one can.
Status check_passwords(const std::string& user_password, const std::string& owner_password);

// The operation behind the encrypt_pdf command and the batch "password"
// job: checks both paths, loads the whole input, writes the protected file
// beside the output and renames it over (the output may be the input).
Status encrypt_pdf(const std::string& path, const std::string& user_password, const std::string& owner_password,
                   const std::string& output_path);

}  // namespace kavro_desktop_lib::pdf::security

// The operating system's credential store as the token storage needs it:
// entries named by a service and an account, one secret each. The Linux
// implementation speaks to the Secret Service through libsecret; the
// in-memory store (credential_store_fake.h) stands in for it in tests.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kavro_desktop_lib {

// How an operation on one entry ended. `text` holds the secret read, or the
// store's description of a failure.
struct CredentialOutcome {
  enum Kind { Done, Missing, Failed } kind;
  std::string text;

  static CredentialOutcome done(std::string value = {}) { return {Done, std::move(value)}; }
  static CredentialOutcome missing() { return {Missing, {}}; }
  static CredentialOutcome failed(std::string why) { return {Failed, std::move(why)}; }
};

// A handle on one entry; it holds no secret itself.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // The secret as text; Failed when it is stored but is not text.
  virtual CredentialOutcome password() = 0;
  // The secret's raw bytes.
  virtual CredentialOutcome secret_bytes() = 0;
  // Creates the entry or replaces its secret; Done or Failed.
  virtual CredentialOutcome set_password(const std::string& text) = 0;
  virtual CredentialOutcome remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Nothing on success; else the store's description of the failure.
  virtual std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& account,
                                                 std::string* failure) = 0;
};

}  // namespace kavro_desktop_lib

// Credential entries in the Secret Service: one item per (service, account)
// in the default collection, found by those two attributes.
#include <libsecret/secret.h>

#include "src/platform/credential_store.h"

namespace kavro_desktop_lib::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "com.mervane.kavro.Credential";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "unknown Secret Service failure";
  if (error) g_error_free(error);
  return text;
}

class SecretEntry : public CredentialEntry {
 public:
  SecretEntry(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}

  CredentialOutcome password() override {
    return lookup([](SecretValue* v) {
      const gchar* text = secret_value_get_text(v);
      return text ? CredentialOutcome::done(text) : CredentialOutcome::failed("the stored secret is not text");
    });
  }

  CredentialOutcome secret_bytes() override {
    return lookup([](SecretValue* v) {
      gsize len = 0;
      const gchar* bytes = secret_value_get(v, &len);
      return CredentialOutcome::done(std::string(bytes, len));
    });
  }

  CredentialOutcome set_password(const std::string& text) override {
    GError* error = nullptr;
    std::string label = service_ + "/" + account_;
    if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
                                    "service", service_.c_str(), "account", account_.c_str(), nullptr))
      return CredentialOutcome::failed(take_message(error));
    return CredentialOutcome::done();
  }

  CredentialOutcome remove() override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                  account_.c_str(), nullptr);
    if (error) return CredentialOutcome::failed(take_message(error));
    return removed ? CredentialOutcome::done() : CredentialOutcome::missing();
  }

 private:
  template <class F>
  CredentialOutcome lookup(F&& read) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                            "account", account_.c_str(), nullptr);
    if (error) return CredentialOutcome::failed(take_message(error));
    if (!value) return CredentialOutcome::missing();
    CredentialOutcome out = read(value);
    secret_value_unref(value);
    return out;
  }

  std::string service_, account_;
};

class SecretServiceCredentials : public CredentialStore {
 public:
  std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& account,
                                         std::string* failure) override {
    // Connecting fails without a session bus or a Secret Service on it.
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!connection) {
      *failure = take_message(error);
      return nullptr;
    }
    g_object_unref(connection);
    return std::make_unique<SecretEntry>(service, account);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_credentials() { return std::make_unique<SecretServiceCredentials>(); }

}  // namespace kavro_desktop_lib::platform

// Credential entries in the Secret Service: one item per (service, account)
// in the default collection, found by those two attributes in every
// collection; a write leaves that one item, wherever copies were kept.
//
// libsecret's password calls read a locked item as no item (a lookup gives
// nothing, a clear deletes nothing and says so), and cut a text at its first
// U+0000. Here every search asks the service to unlock what it finds (the
// user's unlock prompt), an item still locked afterwards is a failure, and
// secrets travel with their length.
#include <libsecret/secret.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "src/system_libraries.h"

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

constexpr const char* kLocked = "il portachiavi è bloccato e non è stato sbloccato";

std::string take_message(GError* error) {
  std::string text = error && error->message ? error->message : "errore sconosciuto del Secret Service";
  if (error) g_error_free(error);
  return text;
}

// UTF-8 in which U+0000 may stand: a text secret keeps it.
bool is_utf8(const char* bytes, size_t len) {
  size_t start = 0;
  while (start <= len) {
    const char* nul = static_cast<const char*>(memchr(bytes + start, '\0', len - start));
    size_t end = nul ? static_cast<size_t>(nul - bytes) : len;
    if (!g_utf8_validate_len(bytes + start, end - start, nullptr)) return false;
    if (!nul) break;
    start = end + 1;
  }
  return true;
}

// A text as the Secret Service keeps one: declared text/plain, or (as older
// keyrings kept passwords) untyped bytes that are UTF-8.
bool is_text(SecretValue* v, const char* bytes, size_t len) {
  const gchar* type = secret_value_get_content_type(v);
  if (type && g_str_equal(type, "text/plain")) return is_utf8(bytes, len);
  return (!type || g_str_equal(type, "application/octet-stream")) && is_utf8(bytes, len);
}

struct Items {
  GList* list = nullptr;
  Items() = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  ~Items() { g_list_free_full(list, g_object_unref); }
};

class SecretEntry : public CredentialEntry {
 public:
  SecretEntry(SecretService* connection, std::string service, std::string account)
      : connection_(connection), service_(std::move(service)), account_(std::move(account)) {}
  ~SecretEntry() override { g_object_unref(connection_); }

  CredentialOutcome password() override {
    return read([](SecretValue* v, const char* bytes, size_t len) {
      return is_text(v, bytes, len) ? CredentialOutcome::done(std::string(bytes, len))
                                    : CredentialOutcome::failed("il segreto memorizzato non è testo");
    });
  }

  CredentialOutcome secret_bytes() override {
    return read([](SecretValue*, const char* bytes, size_t len) { return CredentialOutcome::done(std::string(bytes, len)); });
  }

  CredentialOutcome set_password(const std::string& text) override {
    GError* error = nullptr;
    std::string label = service_ + "/" + account_;
    SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "service", service_.c_str(), "account",
                                                        account_.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored) return CredentialOutcome::failed(take_message(error));
    return remove_other_copies(text);
  }

  CredentialOutcome remove() override {
    Items found;
    if (auto failed = search(SECRET_SEARCH_UNLOCK, found)) return *failed;
    if (!found.list) return CredentialOutcome::missing();
    for (GList* l = found.list; l; l = l->next) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error))
        return CredentialOutcome::failed(take_message(error));
    }
    // Deleted means gone: another item of the same name would still sign in.
    Items left;
    if (auto failed = search(SECRET_SEARCH_NONE, left)) return *failed;
    if (left.list) return CredentialOutcome::failed("la voce è ancora memorizzata dopo la cancellazione");
    return CredentialOutcome::done();
  }

 private:
  // Every item of this entry, the locked ones unlocked first (which may ask
  // the user); an item still locked makes the search fail.
  std::optional<CredentialOutcome> search(SecretSearchFlags extra, Items& out) {
    // One prompt per operation: the text read and the raw read that follows
    // it do not ask the user twice.
    if (unlock_refused_) extra = static_cast<SecretSearchFlags>(extra & ~SECRET_SEARCH_UNLOCK);
    GError* error = nullptr;
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service_.c_str(), "account", account_.c_str(), nullptr);
    out.list = secret_service_search_sync(connection_, schema(), attributes,
                                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | extra), nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return CredentialOutcome::failed(take_message(error));
    for (GList* l = out.list; l; l = l->next)
      if (secret_item_get_locked(SECRET_ITEM(l->data))) {
        unlock_refused_ = true;
        return CredentialOutcome::failed(kLocked);
      }
    return std::nullopt;
  }

  // The store replaces an item only within the default collection; one kept
  // in another collection (the default alias moved since) would still be
  // found by a read. Every copy but the one just stored goes.
  CredentialOutcome remove_other_copies(const std::string& text) {
    GError* error = nullptr;
    SecretCollection* home =
        secret_collection_for_alias_sync(connection_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!home) return CredentialOutcome::failed(take_message(error));
    std::string prefix = std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(home))) + "/";
    g_object_unref(home);
    Items found;
    if (auto failed = search(static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), found))
      return *failed;
    bool kept = false;
    for (GList* l = found.list; l; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      if (!kept && std::string_view(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))).starts_with(prefix) &&
          holds(item, text)) {
        kept = true;
        continue;
      }
      if (!secret_item_delete_sync(item, nullptr, &error)) return CredentialOutcome::failed(take_message(error));
    }
    if (!kept) return CredentialOutcome::failed("la voce non è stata trovata dopo il salvataggio");
    return CredentialOutcome::done();
  }

  static bool holds(SecretItem* item, const std::string& text) {
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return false;
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    bool same = len == text.size() && std::memcmp(bytes, text.data(), len) == 0;
    secret_value_unref(value);
    return same;
  }

  template <class F>
  CredentialOutcome read(F&& decide) {
    Items found;
    if (auto failed = search(static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), found))
      return *failed;
    if (!found.list) return CredentialOutcome::missing();
    SecretItem* item = SECRET_ITEM(found.list->data);
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      GError* error = nullptr;
      if (!secret_item_load_secret_sync(item, nullptr, &error)) return CredentialOutcome::failed(take_message(error));
      value = secret_item_get_secret(item);
      if (!value) return CredentialOutcome::failed("il Secret Service non ha restituito alcun segreto");
    }
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    CredentialOutcome out = decide(value, bytes, len);
    secret_value_unref(value);
    return out;
  }

  SecretService* connection_;
  std::string service_, account_;
  bool unlock_refused_ = false;
};

class SecretServiceCredentials : public CredentialStore {
 public:
  std::unique_ptr<CredentialEntry> entry(const std::string& service, const std::string& account,
                                         std::string* failure) override {
    // Opening a session fails without a session bus or a Secret Service on it.
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!connection) {
      *failure = take_message(error);
      return nullptr;
    }
    return std::make_unique<SecretEntry>(connection, service, account);
  }
};

}  // namespace

}  // namespace kavro_desktop_lib::platform

namespace kavro_desktop_lib::syslib {

std::unique_ptr<CredentialStore> secret_service_credentials() {
  return std::make_unique<platform::SecretServiceCredentials>();
}

}  // namespace kavro_desktop_lib::syslib

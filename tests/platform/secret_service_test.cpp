// The real Secret Service: secret_service_round_trip.sh runs this inside a
// private session bus with gnome-keyring-daemon unlocked by a test
// password, and private HOME and XDG folders. Elsewhere it is skipped.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "src/credential_store.h"
#include "src/platform/linux_services.h"
#include "src/secrets.h"
#include "src/util/fs_util.h"
#include "tests/account_fixtures.h"
#include "tests/platform/test_support.h"

namespace kavro_test {
namespace {

namespace secrets = kavro_desktop_lib::secrets;

// A program's standard output and error together, and its exit code.
std::pair<int, std::string> run(const std::vector<std::string>& argv,
                                const std::map<std::string, std::optional<std::string>>& env = {}) {
  // Returns whatever was gathered in child.seen, with -1 standing for a missing exit code. The
  // awaited prefix is a control byte that the programs are not expected to print, so the loop
  // serves to read the output through and not to find a line.
  Child child(argv, env, "", /*with_stderr=*/true);
  while (child.line_starting({"\x01"}, std::chrono::seconds(30))) {
  }
  auto code = child.wait_exit(std::chrono::seconds(30));
  return {code.value_or(-1), child.seen};
}

const std::string kInvoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";

std::pair<int, std::string> kavro_invoke(const std::string& command) { return run({kInvoke, command}); }

// Each test asks this first and skips otherwise, so a plain run does not touch the developer's own
// keyring.
bool inside_private_keyring() { return std::getenv("KAVRO_SECRET_SERVICE_TEST") != nullptr; }

// The default collection (the test's login keyring) locked and unlocked
// through the Secret Service, as a screen lock or the user would.
struct Keyring {
  // Both pointers stay null when the service or the default collection cannot be reached. Tests
  // assert collection before calling lock or unlock, which use it unchecked.
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
  Keyring() {
    service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (service)
      collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                    nullptr, nullptr);
  }
  ~Keyring() {
    if (collection) g_object_unref(collection);
  }
  bool lock() {
    // The list only borrows the collection, so g_list_free drops the list cells and leaves the
    // reference to the destructor.
    GList* objects = g_list_append(nullptr, collection);
    // The call returns how many objects it locked. One was passed, so any other number means that
    // the keyring was not locked.
    gint n = secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr);
    g_list_free(objects);
    return n == 1;
  }
  // With the keyring's password, through gnome-keyring's own unlock call
  // (the standard one would prompt): a plain session carries the password.
  // Empty when done, else the failure.
  std::string unlock(const std::string& password) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return take(error);
    // The password has to be sent inside a session. The plain algorithm takes an empty string as
    // its input and negotiates no key, so the secret built below can carry the bytes as they are.
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // On success this is empty and remains so unless the second call fails, so the empty return
    // value means that both steps worked.
    std::string why = opened ? "" : take(error);
    if (opened) {
      GVariant* output = nullptr;
      const char* session = nullptr;
      // The output variant is a new reference, released below, while session points into opened.
      // That is why opened may only be released after the secret has been built from the path.
      g_variant_get(opened, "(v&o)", &output, &session);
      // The Secret Service's secret structure: session path, parameters, value, content type. The
      // parameters are an empty byte array because a plain session has none. The variant is
      // floating, and the call's argument tuple takes it over, so it is not released here.
      GVariant* secret = g_variant_new("(o@ay@ays)", session,
                                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1),
                                       "text/plain");
      // A successful call returns a variant to release, a failed one returns null and sets error.
      // The two cases are exclusive, so error is consumed at most once.
      GVariant* done = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret), nullptr,
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
      if (done)
        g_variant_unref(done);
      else
        why = take(error);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    g_object_unref(bus);
    return why;
  }
  // Takes ownership of the error and frees it, so callers must not use it afterwards. A null error
  // still gives a non-empty text, because an empty string means success to the callers of unlock
  // and make_default.
  static std::string take(GError* error) {
    std::string text = error ? error->message : "failed";
    if (error) g_error_free(error);
    return text;
  }
};

std::string message_of(const kavro_desktop_lib::KavroError& e) { return e.message(); }

// Searches the raw bytes of each regular file below dir, subfolders included, so a token would
// also be found in the middle of a binary file. It sees only an unencoded, contiguous copy.
bool any_file_holds(const std::string& dir, const std::string& secret) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(secret) != std::string::npos) return true;
    }
  return false;
}

TEST(SecretService, TokensRoundTripThroughTheKeyringAndKavroInvoke) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  // Random values make a match in the home folder or in program output meaningful: the text cannot
  // be there by coincidence or from an earlier run.
  const std::string access = "acc-" + kavro_desktop_lib::fs_util::random_hex(16);
  const std::string refresh = "ref-" + kavro_desktop_lib::fs_util::random_hex(16);

  // An absent token is a successful read with an empty value, not an error. This also requires the
  // keyring to start without one, which is why the tests clear their tokens at the end.
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), std::nullopt);
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", "first").ok());
  // The surrounding blanks and the newline are trimmed on the way, so the read below must give
  // access exactly.
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", "  " + access + "\n").ok());  // replaces
  ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", refresh).ok());
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), access);
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), refresh);

  // Nothing in the private home holds a token in the clear: the keyring's
  // own file is encrypted with the test password.
  const std::string home = std::getenv("HOME");
  // Checked while both tokens are still stored; after the sign-out below the search would prove
  // nothing.
  EXPECT_FALSE(any_file_holds(home, access));
  EXPECT_FALSE(any_file_holds(home, refresh));

  // kavro-invoke reaches the same store: the page's token, then sign-out.
  auto [code, out] = kavro_invoke("get_access_token");
  EXPECT_EQ(code, 0) << out;
  // The result is printed as a JSON string on a line of its own, hence the quotes and newline in
  // the expected text. The refresh token must not appear beside it.
  EXPECT_NE(out.find("\"" + access + "\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(refresh), std::string::npos) << out;
  // The structured bindings cannot be declared again, so std::tie assigns the new pair to the
  // existing two.
  std::tie(code, out) = kavro_invoke("logout");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("null\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(access), std::string::npos) << out;

  // The deletion was done by another process. Reading through the store opened here shows that it
  // does not answer from values remembered earlier.
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), std::nullopt);
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), std::nullopt);
  EXPECT_TRUE(secrets::clear_auth_tokens(*store).ok());  // nothing left to delete
  std::tie(code, out) = kavro_invoke("get_access_token");
  EXPECT_NE(out.find("null\n"), std::string::npos) << out;
}

TEST(SecretService, ATextSecretKeepsEveryCharacterPastU0000) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  // The explicit length is needed: built from the literal alone, the string would stop at the
  // first U+0000 and hold 2 bytes instead of 6. The last byte is also U+0000, so trimming at the
  // end must leave it alone.
  const std::string token("ab\0cd\0", 6);
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", token).ok());
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), token);
  std::string failure;
  // Reads the entry below the token functions as well, to show that the text is whole in the
  // store's own answer and not only after their handling.
  auto entry = store->entry(secrets::kService, "access_token", &failure);
  ASSERT_TRUE(entry) << failure;
  auto text = entry->password();
  EXPECT_EQ(text.kind, kavro_desktop_lib::CredentialOutcome::Done);
  EXPECT_EQ(text.text, token);
  ASSERT_TRUE(secrets::clear_auth_tokens(*store).ok());
}

// A locked keyring whose unlock prompt cannot be shown (no display here:
// gnome-keyring's prompter fails, and the prompt ends dismissed) is a
// failure of every operation, never "no token"; unlocked, the tokens are
// there again and sign-out removes them.
TEST(SecretService, ALockedKeyringIsAFailureAndNeverReadsAsNoToken) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  const std::string access = "acc-" + kavro_desktop_lib::fs_util::random_hex(8);
  // Both tokens are stored before locking, so a later answer of no token could only come from the
  // lock being mistaken for absence.
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", access).ok());
  ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", "ref-locked").ok());
  Keyring keyring;
  ASSERT_TRUE(keyring.collection);
  ASSERT_TRUE(keyring.lock());

  const std::string locked = "il portachiavi è bloccato e non è stato sbloccato";
  auto read = secrets::read_auth_token(*store, "access_token");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(message_of(read.error()), "Lettura token: " + locked);
  auto written = secrets::write_auth_token(*store, "access_token", "other");
  ASSERT_FALSE(written.ok());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // write's message is checked only that far, while read and clear are compared in full.
  EXPECT_EQ(message_of(written.error()).rfind("Salvataggio token: ", 0), 0u) << message_of(written.error());
  auto cleared = secrets::clear_auth_tokens(*store);
  ASSERT_FALSE(cleared.ok());
  EXPECT_EQ(message_of(cleared.error()), "Cancellazione token: " + locked);

  // The same failure seen from outside: exit code 1 and a JSON message with the operation's own
  // prefix. A page can therefore tell a locked keyring from a signed-out user, which would print
  // null with code 0.
  auto [code, out] = kavro_invoke("get_access_token");
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("\"message\":\"Lettura token: " + locked + "\""), std::string::npos) << out;
  std::tie(code, out) = kavro_invoke("logout");
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("\"message\":\"Cancellazione token: " + locked + "\""), std::string::npos) << out;

  const char* password = std::getenv("KAVRO_TEST_KEYRING_PASSWORD");
  ASSERT_TRUE(password);
  // Comparing with the empty string makes a failed unlock print its reason in the test output.
  ASSERT_EQ(keyring.unlock(password), "");
  // Still the first value, so neither the refused write of "other" nor the refused sign-out had a
  // partial effect.
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), access);  // nothing was lost, nothing replaced
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), "ref-locked");
  std::tie(code, out) = kavro_invoke("logout");
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), std::nullopt);
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), std::nullopt);
}

TEST(SecretService, ASessionBusWithoutASecretServiceIsAKeyringFailure) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  // A bus of its own that can start no service.
  TempDir dir;
  const std::string config = dir.file("bus.conf");
  // The configuration names no service directories, so the bus has nothing to start when the
  // Secret Service is asked for. The policy lets clients connect and talk, which leaves the absent
  // service as the cause of the failure.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=" + dir.path() + "</listen>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  for (const char* command : {"get_access_token", "logout", "refresh_access_token"}) {
    // dbus-run-session starts a fresh bus for each command and ends with that command's exit code,
    // so the 1 checked below is kavro-invoke's own.
    auto [code, out] = run({"/usr/bin/dbus-run-session", "--config-file=" + config, "--", kInvoke, command});
    EXPECT_EQ(code, 1) << command << ": " << out;
    EXPECT_NE(out.find("\"message\":\"Keyring init: "), std::string::npos) << command << ": " << out;
  }
}

// The product's schema, to look at and plant items as another program would.
const SecretSchema* kavro_schema() {
  // Built once, on first use, and kept for the life of the program, so the returned pointer stays
  // valid for libsecret.
  static const SecretSchema s = [] {
    // Value initialisation leaves the unused attribute slots with null names, and libsecret stops
    // at the first of these. Without it the list of two attributes would have no end.
    SecretSchema v{};
    v.name = "com.mervane.kavro.Credential";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// The keyring's collections as the user's desktop may arrange them: the
// default alias moved from the login keyring to gnome-keyring's session
// collection, and back at the end.
struct Collections {
  // Declared first because the constructor's body uses it to look up the default collection. If
  // there is no default, login stays empty, and the test that plants items asserts against that.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
  std::string login, session = "/org/freedesktop/secrets/collection/session";
  Collections() {
    if (SecretCollection* c = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, nullptr, nullptr)) {
      login = g_dbus_proxy_get_object_path(G_DBUS_PROXY(c));
      g_object_unref(c);
    }
  }
  // Puts the alias back even when an assertion leaves the test early, so later tests find the
  // login keyring as default again.
  ~Collections() { make_default(login); }
  // The collection at `path` (a new reference), or null.
  SecretCollection* at(const std::string& path) {
    // Loads the collections before listing them, since the service object otherwise has no list to
    // return.
    if (!secret_service_load_collections_sync(service, nullptr, nullptr)) return nullptr;
    GList* all = secret_service_get_collections(service);
    SecretCollection* found = nullptr;
    for (GList* l = all; l; l = l->next)
      if (!found && path == g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data)))
        found = SECRET_COLLECTION(g_object_ref(l->data));
    g_list_free_full(all, g_object_unref);
    return found;
  }
  // Empty when done, else the failure.
  std::string make_default(const std::string& path) {
    SecretCollection* c = at(path);
    if (!c) return "no collection at " + path;
    GError* error = nullptr;
    bool set = secret_service_set_alias_sync(service, "default", c, nullptr, &error);
    g_object_unref(c);
    // The error is set only when the call fails, and take frees it. The reference from at has been
    // dropped by then in either case.
    return set ? "" : Keyring::take(error);
  }
  // An item of the entry put straight into one collection, beside any
  // other of the same name there.
  bool plant(const std::string& path, const std::string& account, const std::string& secret) {
    SecretCollection* c = at(path);
    if (!c) return false;
    GHashTable* attributes =
        secret_attributes_build(kavro_schema(), "service", secrets::kService, "account", account.c_str(), nullptr);
    // A length of -1 means that the text ends at its first zero byte, so planted secrets must not
    // contain one.
    SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
    // Without the replace flag a second item with equal attributes is added beside the first. This
    // is what lets the case with "old" and "dup" put two copies into the login keyring.
    SecretItem* item = secret_item_create_sync(c, kavro_schema(), attributes, "planted", value, SECRET_ITEM_CREATE_NONE,
                                               nullptr, nullptr);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    g_object_unref(c);
    if (item) g_object_unref(item);
    return item != nullptr;
  }
  // Every copy of the entry: the collection it is in and its secret.
  std::vector<std::pair<std::string, std::string>> copies(const std::string& account) {
    GHashTable* attributes =
        secret_attributes_build(kavro_schema(), "service", secrets::kService, "account", account.c_str(), nullptr);
    // The search is not limited to the default collection. Without the ALL flag it would return a
    // single match and hide the duplicates this is meant to count. UNLOCK and LOAD_SECRETS make
    // the secrets available to the loop. A failed search yields no items and so looks like no
    // copies.
    GList* items = secret_service_search_sync(
        service, kavro_schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        nullptr);
    g_hash_table_unref(attributes);
    std::vector<std::pair<std::string, std::string>> out;
    for (GList* l = items; l; l = l->next) {
      std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
      SecretValue* v = secret_item_get_secret(SECRET_ITEM(l->data));
      gsize len = 0;
      // The bytes belong to the value, so they are copied into the string before the value is
      // released. An item without a loaded secret is still listed, with an empty text, so that the
      // number of copies stays right.
      const gchar* bytes = v ? secret_value_get(v, &len) : "";
      // An item's path is its collection's path plus one more part, so cutting at the last slash
      // leaves the collection: ".../collection/session/7" becomes ".../collection/session".
      out.emplace_back(path.substr(0, path.rfind('/')), std::string(bytes, len));
      if (v) secret_value_unref(v);
    }
    g_list_free_full(items, g_object_unref);
    // The search promises no order, so sorting by collection and then secret makes the result
    // comparable with a written list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A write replaces the entry in whatever collection it was kept; sign-out
// removes every copy. Before, the old token stayed in the old default
// collection and a read could find it after the new one was stored.
TEST(SecretService, AWriteReplacesTheEntryInEveryCollection) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  Collections keyring;
  ASSERT_FALSE(keyring.login.empty());
  // The cases need two distinct collections; with only one, moving the alias would change nothing.
  ASSERT_NE(keyring.login, keyring.session);
  using Copies = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::pair<std::string, std::string>> planted;  // collection, secret
    std::string default_collection;
  };
  const std::vector<Case> cases = {
      {{{keyring.login, "old"}}, keyring.session},                            // the alias moved after a sign-in
      {{{keyring.login, "old"}, {keyring.session, "older"}}, keyring.session},
      {{{keyring.session, "old"}}, keyring.login},                            // and moved back
      {{{keyring.login, "old"}, {keyring.login, "dup"}}, keyring.login},       // two in one collection
      {{}, keyring.session},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_collection + " with " + std::to_string(c.planted.size()) + " planted");
    // The previous case leaves its own default behind, so each case returns to login before
    // planting and then switches to the default under test.
    ASSERT_EQ(keyring.make_default(keyring.login), "");
    for (const auto& [collection, secret] : c.planted) ASSERT_TRUE(keyring.plant(collection, "refresh_token", secret));
    ASSERT_EQ(keyring.make_default(c.default_collection), "");
    const std::string fresh = "rt-" + kavro_desktop_lib::fs_util::random_hex(8);
    ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", fresh).ok());
    // Exactly one copy, in the current default. In the first case "old" lies in login while
    // session is the default: the write must remove it there and leave only the fresh token in
    // session.
    EXPECT_EQ(keyring.copies("refresh_token"), (Copies{{c.default_collection, fresh}}));
    EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), fresh);

    for (const auto& [collection, secret] : c.planted) ASSERT_TRUE(keyring.plant(collection, "access_token", secret));
    // With the fresh token just written, there are now three refresh tokens over two collections,
    // in each case. In the last case nothing is planted for the access token, so sign-out must
    // also cope with one of the two being absent.
    ASSERT_TRUE(keyring.plant(keyring.login, "refresh_token", "stale"));
    ASSERT_TRUE(keyring.plant(keyring.session, "refresh_token", "stale"));
    ASSERT_TRUE(secrets::clear_auth_tokens(*store).ok());
    EXPECT_EQ(keyring.copies("refresh_token"), Copies{});
    EXPECT_EQ(keyring.copies("access_token"), Copies{});
  }
}

// The fault as the user met it: the default alias moved between two
// refreshes; every refresh after it still succeeds.
TEST(SecretService, RefreshesAfterTheDefaultCollectionChangedKeepSucceeding) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  Collections keyring;
  ASSERT_EQ(keyring.make_default(keyring.login), "");
  FakeSignInServer server(shared_pki());
  server.refresh_token = "rt-0";
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", "expired").ok());
  ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", "rt-0").ok());
  // The alias moves after the tokens were stored, so the first refresh has to find rt-0 in the
  // login keyring and leave its successor in the session collection.
  ASSERT_EQ(keyring.make_default(keyring.session), "");
  TempDir dir;
  const std::string services = dir.file("services.json");
  // The file directs the program to the local server and names the certificate authority that
  // signed for it. The temporary stream is closed at the end of the statement, so the content is
  // on disk before a child reads it.
  std::ofstream(services) << nlohmann::json{{"caFile", shared_pki().ca_file}, {"signInOrigin", server.origin()}}.dump();
  const std::map<std::string, std::optional<std::string>> env = {{"KAVRO_TEST_SERVICES", services},
                                                                 {"NO_PROXY", "127.0.0.1"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto [code, out] = run({kInvoke, "refresh_access_token"}, env);
    ASSERT_EQ(code, 0) << out;
    // The server's field is read after the run and holds the token it expects next. If an older
    // copy were found by the following refresh, that refresh would send a spent token and fail.
    EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), server.refresh_token);
    EXPECT_EQ(keyring.copies("refresh_token"), (std::vector<std::pair<std::string, std::string>>{
                                                   {keyring.session, server.refresh_token}}));
    EXPECT_EQ(keyring.copies("access_token").size(), 1u);
  }
  // One request for each of the three runs: none was repeated and none skipped.
  EXPECT_EQ(server.token_requests().size(), 3u);
  auto [code, out] = kavro_invoke("logout");
  EXPECT_EQ(code, 0) << out;
  EXPECT_TRUE(keyring.copies("refresh_token").empty());
  EXPECT_TRUE(keyring.copies("access_token").empty());
}

// The real kavro-invoke against the local sign-in server (KAVRO_TEST_SERVICES)
// and the keyring: a refresh stores the new pair; a refused one keeps it.
TEST(SecretService, KavroInvokeRefreshesAgainstTheLocalSignInServer) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  FakeSignInServer server(shared_pki());
  server.refresh_token = "rt-0";
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", "expired").ok());
  ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", "rt-0").ok());
  TempDir dir;
  const std::string services = dir.file("services.json");
  std::ofstream(services) << nlohmann::json{{"caFile", shared_pki().ca_file}, {"signInOrigin", server.origin()}}.dump();
  const std::map<std::string, std::optional<std::string>> env = {{"KAVRO_TEST_SERVICES", services},
                                                                 {"NO_PROXY", "127.0.0.1"}};

  auto [code, out] = run({kInvoke, "refresh_access_token"}, env);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("\"access_token\":\"" + server.access_token + "\""), std::string::npos) << out;
  // The page receives the new access token only; the refresh token goes to the keyring and must
  // not be printed.
  EXPECT_EQ(out.find(server.refresh_token), std::string::npos) << out;
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), server.access_token);
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), server.refresh_token);
  ASSERT_EQ(server.token_requests().size(), 1u);
  // The request body proves that the token sent was the stored one.
  EXPECT_NE(server.token_requests()[0].body.find("refresh_token=rt-0"), std::string::npos);

  // The spent token again: the server refuses it, and nothing stored changes.
  const std::string kept_access = server.access_token, kept_refresh = server.refresh_token;
  ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", "rt-0").ok());
  std::tie(code, out) = run({kInvoke, "refresh_access_token"}, env);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("Refresh token fallito: "), std::string::npos) << out;
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), kept_access);
  // The refused token stays in place: a failed refresh is not a sign-out, and the access token is
  // kept as well.
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), "rt-0");
  // Confirms that the first refresh did change the token, without which sending rt-0 again would
  // not be a spent token and the refusal would prove little.
  EXPECT_NE(kept_refresh, "rt-0");
  ASSERT_TRUE(secrets::clear_auth_tokens(*store).ok());
}

}  // namespace
}  // namespace kavro_test

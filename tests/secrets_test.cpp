// Token storage over the credential store's interface (the in-memory store):
// the read, write and clear rules and the decoding of raw secrets.
#include <gtest/gtest.h>

#include "src/platform/credential_store_fake.h"
#include "src/secrets.h"

namespace {

using kavro_desktop_lib::platform::MemoryCredentialStore;
using Op = MemoryCredentialStore::Op;
namespace secrets = kavro_desktop_lib::secrets;

std::string message(const kavro_desktop_lib::KavroError& e) { return e.message(); }

TEST(Secrets, RawSecretsDecodeAsUtf8ElseUtf16) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // U+0000 is not white space, so a UTF-16 secret of text reads as its UTF-8
  // bytes; the UTF-16 reading is reached only when every byte is white space.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"  tok \n", "tok"},
      {"\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // not blank: replacement characters stay
      {"t\0o\0k\0"s, "t\0o\0k\0"s},
      {"\t\0 \0"s, "\0 \0"s},
      {"   ", std::nullopt},            // blank and odd
      {"\x20\x20", "\xE2\x80\xA0"},     // blank as UTF-8; U+2020 as UTF-16LE
      {"\x09\x20", std::nullopt},        // U+2009, white space again
      {"\x20\x20\x20\x20", "\xE2\x80\xA0\xE2\x80\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(secrets::decode_secret_bytes(c.bytes), c.text);
  }
}

TEST(Secrets, ReadWriteAndClearFollowTheStoreRules) {
  MemoryCredentialStore store;
  EXPECT_EQ(*secrets::read_auth_token(store, "access_token"), std::nullopt);
  ASSERT_TRUE(secrets::write_auth_token(store, "access_token", "  value \t").ok());
  EXPECT_EQ(store.raw(secrets::kService, "access_token"), "value");
  EXPECT_EQ(*secrets::read_auth_token(store, "access_token"), "value");

  auto blank = secrets::write_auth_token(store, "access_token", " \n ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(message(blank.error()), "Cannot write empty auth token");
  EXPECT_EQ(store.raw(secrets::kService, "access_token"), "value");

  for (const char* kind : {"Access_token", " access_token", "id_token"}) {
    auto r = secrets::write_auth_token(store, kind, " ");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(message(r.error()), std::string("Unknown auth token kind: ") + kind);
    EXPECT_EQ(r.error().to_json()["kind"], "auth");
    EXPECT_EQ(message(secrets::read_auth_token(store, kind).error()), std::string("Unknown auth token kind: ") + kind);
  }

  store.put_raw(secrets::kService, "refresh_token", "   ", true);
  EXPECT_EQ(*secrets::read_auth_token(store, "refresh_token"), std::nullopt);
  // A secret that is not text is read from its raw bytes.
  store.put_raw(secrets::kService, "refresh_token", std::string("r\0t\0", 4), false);
  EXPECT_EQ(*secrets::read_auth_token(store, "refresh_token"), std::string("r\0t\0", 4));
  store.put_raw(secrets::kService, "refresh_token", "\x20\x20", false);
  EXPECT_EQ(*secrets::read_auth_token(store, "refresh_token"), "\xE2\x80\xA0");

  // A text secret keeps every character, U+0000 included.
  ASSERT_TRUE(secrets::write_auth_token(store, "access_token", std::string(" a\0b\0 ", 6)).ok());
  EXPECT_EQ(*secrets::read_auth_token(store, "access_token"), std::string("a\0b\0", 4));

  ASSERT_TRUE(secrets::clear_auth_tokens(store).ok());
  EXPECT_EQ(store.size(), 0u);
  ASSERT_TRUE(secrets::clear_auth_tokens(store).ok());
}

TEST(Secrets, FailuresNameTheStoresWords) {
  {
    MemoryCredentialStore store;
    store.put_raw(secrets::kService, "access_token", "x", false);
    store.fail(Op::SecretBytes, "access_token", "bus gone");
    EXPECT_EQ(message(secrets::read_auth_token(store, "access_token").error()), "Lettura token: bus gone");
    store.fail(Op::Open, "access_token", "no service");
    EXPECT_EQ(message(secrets::read_auth_token(store, "access_token").error()), "Keyring init: no service");
    EXPECT_EQ(message(secrets::write_auth_token(store, "access_token", "v").error()), "Keyring init: no service");
  }
  {
    MemoryCredentialStore store;
    store.put_raw(secrets::kService, "access_token", "a", true);
    store.put_raw(secrets::kService, "refresh_token", "r", true);
    store.fail(Op::Remove, "access_token", "first");
    EXPECT_EQ(message(secrets::clear_auth_tokens(store).error()), "Cancellazione token: first");
    EXPECT_EQ(store.raw(secrets::kService, "refresh_token"), std::nullopt);
    store.fail(Op::Remove, "refresh_token", "second");
    EXPECT_EQ(message(secrets::clear_auth_tokens(store).error()), "Cancellazione token: second");
    store.fail(Op::Open, "refresh_token", "gone");
    EXPECT_EQ(message(secrets::clear_auth_tokens(store).error()), "Keyring init: gone");
  }
  {
    // A deletion the store reports done is checked: a token left behind
    // would keep the user signed in after sign-out.
    MemoryCredentialStore store;
    store.put_raw(secrets::kService, "access_token", "a", true);
    store.put_raw(secrets::kService, "refresh_token", "r", true);
    store.keep_on_remove("access_token");
    EXPECT_EQ(message(secrets::clear_auth_tokens(store).error()),
              "Cancellazione token: il token è ancora memorizzato dopo la cancellazione");
    EXPECT_EQ(store.raw(secrets::kService, "refresh_token"), std::nullopt);
  }
}

}  // namespace

// The real Secret Service: secret_service_round_trip.sh runs this inside a
// private session bus with gnome-keyring-daemon unlocked by a test
// password, and private HOME and XDG folders. Elsewhere it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "src/fs_util.h"
#include "src/platform/credential_store.h"
#include "src/secrets.h"
#include "tests/platform/test_support.h"

namespace kavro_test {
namespace {

namespace secrets = kavro_desktop_lib::secrets;

// kavro-invoke's standard output and error together, and its exit code.
std::pair<int, std::string> kavro_invoke(const std::string& command) {
  Child child({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", command}, {}, "", /*with_stderr=*/true);
  while (child.line_starting({"\x01"}, std::chrono::seconds(30))) {
  }
  auto code = child.wait_exit(std::chrono::seconds(30));
  return {code.value_or(-1), child.seen};
}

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
  if (!std::getenv("KAVRO_SECRET_SERVICE_TEST")) GTEST_SKIP() << "runs inside secret_service_round_trip.sh";
  auto store = kavro_desktop_lib::platform::secret_service_credentials();
  const std::string access = "acc-" + kavro_desktop_lib::fs_util::random_hex(16);
  const std::string refresh = "ref-" + kavro_desktop_lib::fs_util::random_hex(16);

  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), std::nullopt);
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", "first").ok());
  ASSERT_TRUE(secrets::write_auth_token(*store, "access_token", "  " + access + "\n").ok());  // replaces
  ASSERT_TRUE(secrets::write_auth_token(*store, "refresh_token", refresh).ok());
  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), access);
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), refresh);

  // Nothing in the private home holds a token in the clear: the keyring's
  // own file is encrypted with the test password.
  const std::string home = std::getenv("HOME");
  EXPECT_FALSE(any_file_holds(home, access));
  EXPECT_FALSE(any_file_holds(home, refresh));

  // kavro-invoke reaches the same store: the page's token, then sign-out.
  auto [code, out] = kavro_invoke("get_access_token");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("\"" + access + "\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(refresh), std::string::npos) << out;
  std::tie(code, out) = kavro_invoke("logout");
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("null\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(access), std::string::npos) << out;

  EXPECT_EQ(*secrets::read_auth_token(*store, "access_token"), std::nullopt);
  EXPECT_EQ(*secrets::read_auth_token(*store, "refresh_token"), std::nullopt);
  EXPECT_TRUE(secrets::clear_auth_tokens(*store).ok());  // nothing left to delete
  std::tie(code, out) = kavro_invoke("get_access_token");
  EXPECT_NE(out.find("null\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace kavro_test

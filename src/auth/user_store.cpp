/*
 * Both functions open the store file, change its `user` entry and then save; a failed open or a
 * failed save ends without a report.
 */
#include "src/auth/user_store.h"

#include "src/util/store_file.h"

namespace kavro_desktop_lib::auth {

void save_user(const std::string& store_dir, const UserInfo& user) {
  auto file = store::StoreFile::open(store_dir, kStoreFile);
  if (!file) return;
  file->set("user", to_json(user));
  (void)file->save();
}

void forget_user(const std::string& store_dir) {
  auto file = store::StoreFile::open(store_dir, kStoreFile);
  if (!file) return;
  file->remove("user");
  (void)file->save();
}

}  // namespace kavro_desktop_lib::auth

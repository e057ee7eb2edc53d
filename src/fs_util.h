// File helpers every command shares: reading a whole file, replacing a file
// atomically (temporary file beside the target, fsync, rename), and private
// temporary files in the system temporary folder.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "src/result.h"

namespace kavro_desktop_lib::fs_util {

// The whole file; an OS failure is KavroError::Io "<text> (os error N)".
// `extra_capacity` reserves room for bytes the caller will append, so that
// a large file is not copied when it grows.
Result<std::string> read_file(const std::string& path, size_t extra_capacity = 0);

// Who may read a file written atomically: a document gets mode 0644 like a
// normal save, or the permissions of the file it replaces; a private file
// (what holds account data) gets 0600 whatever it replaces.
enum class Access { LikeTarget, Private };

// A new file beside `target` (exclusive create, mode per `access`), renamed
// over the target by commit(); removed if never committed.
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::string& target, Access access = Access::LikeTarget);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  const std::string& temp_path() const { return temp_path_; }
  int fd() const { return fd_; }
  Status write(std::string_view bytes);
  // Flush, fsync, rename over the target, fsync the folder.
  Status commit();

 private:
  AtomicFile(std::string target, std::string temp, int fd) : target_(std::move(target)), temp_path_(std::move(temp)), fd_(fd) {}
  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

// Replace `target` with `bytes`; on failure the target is as it was.
Status write_file_atomic(const std::string& target, std::string_view bytes, Access access = Access::LikeTarget);

// A private file in the system temporary folder: unpredictable name with the
// given prefix and suffix, O_EXCL|O_NOFOLLOW, mode 0600, removed on destruction.
class TempFile {
 public:
  static Result<TempFile> create(std::string_view prefix, std::string_view suffix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void close_fd();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// The system temporary folder ($TMPDIR, else /tmp).
std::string temp_dir();
// `bytes` bytes from the OS random source.
std::string random_bytes(size_t bytes);
// Random lowercase hex from the OS random source.
std::string random_hex(size_t bytes);
// 16 random bytes with the version 4 and variant bits of a UUID set.
std::string uuid_v4_bytes();
// Such a UUID in its 36-character text form (lower-case hex, 8-4-4-4-12).
std::string uuid_v4_text();

}  // namespace kavro_desktop_lib::fs_util

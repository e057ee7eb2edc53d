// Reading files, replacing them atomically, private temporary files.
//
// File helpers every command shares: reading a whole file, replacing a file
// atomically (temporary file beside the target, fsync, rename), and private
// temporary files in the system temporary folder.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/input_file.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::inline util::fs_util {

using kavro_pdf_engine::InputFile;

// Opens `path` as InputFile does. Errors: the OS failure (KavroError::Io
// "<text> (os error N)"), or a KavroError::Pdf for a folder or a file that is
// not regular.
Result<InputFile> open_input(const std::string& path);

// The whole file (opened as InputFile does); an OS failure is KavroError::Io
// "<text> (os error N)". `extra_capacity` reserves room for bytes the caller
// will append, so that a large file is not copied when it grows.
Result<std::string> read_file(const std::string& path, size_t extra_capacity = 0);

// True when the two paths are the same text, or both exist and are one file.
bool same_file(const std::string& a, const std::string& b);

// Writes all of `bytes` to `fd` (short writes and EINTR retried).
Status write_all(int fd, std::string_view bytes);

// The permission bits an output made from `sources` may have at most: those
// every existing source has (0777 for none), so a copy or a new file made
// from a private document is never readable by more people than it.
mode_t permission_limit(const std::vector<std::string>& sources);

// A check of a finished temporary file (its path) before it is renamed
// over its target: a failure keeps the target as it was, and is the write's.
using Verify = std::function<Status(const std::string& temp_path)>;

// Temporary files beside a target are named ".NAME.<12 hex>.kavro_tmp"
// (NAME shortened when the folder's name limit asks for it).
inline constexpr const char* kSiblingTempSuffix = ".kavro_tmp";
// One of ours older than this was left by a save that never finished (the
// process was killed): the next write into the same folder removes it,
// whatever its target.
inline constexpr int kStaleTempSeconds = 300;

// A new file beside `target` (exclusive create, mode 0644 like a normal save,
// or the permissions of the file it replaces), never more open than
// `most_open`, renamed over the target by commit(); removed if never
// committed. Its name fits the folder's name limit whatever the target's.
// Stale temporaries of ours in the folder, regular files of this user, are
// removed first, unless the caller swept it already (`sweep` false: one job
// writing many files into one folder reads the folder once, not once a file).
class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::string& target, mode_t most_open = 0777, bool sweep = true);
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  const std::string& temp_path() const { return temp_path_; }
  int fd() const { return fd_; }
  Status write(std::string_view bytes);
  // `verify` (when given) passes the temporary, then: flush, fsync, rename
  // over the target, fsync the folder (unless the caller syncs it once for
  // several files).
  Status commit(bool sync_folder = true, const Verify& verify = {});
  // Rename over the target without waiting for the disk: only for a new
  // file that the caller makes durable later, together with others
  // (OrderedWrites::finish). A killed process still leaves either this
  // temporary or the whole file under its name.
  Status commit_unsynced(const Verify& verify = {});
  const std::string& target() const { return target_; }

 private:
  AtomicFile(std::string target, std::string temp, int fd) : target_(std::move(target)), temp_path_(std::move(temp)), fd_(fd) {}
  std::string target_;
  std::string temp_path_;
  int fd_ = -1;
  bool committed_ = false;
};

// The outputs of one job (a split, a batch's page images), numbered 0, 1,
// ...: each is written over its target as write_file_atomic does, in its
// turn, once every lower number is done, so a job killed at any moment
// leaves at most the one temporary file it was writing. Numbers may arrive
// from several threads at once, each add() waiting for its turn; every
// number below the highest one given must be given (add or fail) once. A
// number that fails ends the turns: nothing after it is written, and its
// error is the job's (failure()), as if the outputs were made one after the
// other. New files are renamed into place without waiting for the disk, and
// are made durable together by finish(), which the job calls before it
// answers: one wait for the disk instead of one per file. A file that
// replaces an existing one is synced before its rename, as always.
class OrderedWrites {
 public:
  // How a failed write of `target` is told, in the job's own words.
  using WriteError = std::function<KavroError(const std::string& target, const KavroError& cause)>;
  explicit OrderedWrites(WriteError describe) : describe_(std::move(describe)) {}
  // Finishes (below) if the job did not.
  ~OrderedWrites();
  OrderedWrites(const OrderedWrites&) = delete;
  OrderedWrites& operator=(const OrderedWrites&) = delete;

  // Writes `bytes` over `target` in the turn of `order`; the write's
  // failure ends the turns. Writes nothing after an earlier failure.
  // False once the turns have ended: later outputs need not be made.
  // `verify` checks the temporary before its rename, as commit() does.
  bool add(uint64_t order, const std::string& target, std::string_view bytes, mode_t most_open = 0777,
           const Verify& verify = {});
  // Ends the turns at `order` with `error`, writing nothing for it. False.
  bool fail(uint64_t order, KavroError error);
  // The error of the number that ended the turns, if one did.
  std::optional<KavroError> failure();
  // Makes every file written so far durable (one sync of the file system
  // of each folder of new files, then each folder, so the renames are on
  // disk too). Called once every add() has returned; a failure is told as
  // the failed write of the folder's first new file.
  Status finish();

 private:
  // Waits for the turn of `order`; false when the turns have ended.
  bool wait_for_turn(std::unique_lock<std::mutex>& lock, uint64_t order);
  // Ends the turns with `error` (the lock held).
  void end(KavroError error);
  WriteError describe_;
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t next_ = 0;
  std::optional<KavroError> failure_;
  std::set<std::string> folders_;
  std::map<std::string, std::string> unsynced_;  // folder -> its first new file
  bool finished_ = false;
};

// Replace `target` with `bytes`; on failure the target is as it was. The
// new file is never more open than `most_open` (see permission_limit), and
// replaces the target only once `verify` (when given) passes it.
Status write_file_atomic(const std::string& target, std::string_view bytes, mode_t most_open = 0777,
                         const Verify& verify = {});

// The name of a temporary file beside a target named `name`, in a folder
// whose names are at most `name_max` bytes: a dot, the target's name
// (shortened, at a character boundary, when it would not fit), a dot and
// `tag`.
std::string sibling_temp_name(const std::string& name, const std::string& tag, size_t name_max);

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
  // Removes the name, keeping the open file: a scratch file only this
  // process reads through fd() then vanishes with it, even when the process
  // is killed. path() is empty afterwards.
  Status drop_name();

 private:
  TempFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
};

// A private folder in the system temporary folder: unpredictable name with
// the given prefix, mode 0700, removed with everything in it on destruction.
class TempFolder {
 public:
  static Result<TempFolder> create(std::string_view prefix);
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }
  // path()/name
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  explicit TempFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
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

}  // namespace kavro_desktop_lib::util::fs_util

/*
 * Replaces files by way of a temporary in the same folder, and supplies the random names,
 * temporary files and plain reads around that. An atomic write fills the temporary, optionally has
 * it verified, and renames it over the target; an object dropped before the rename removes its
 * temporary. Ordered writes build on this for threads that finish parts out of turn: a mutex and a
 * condition variable admit one order number at a time, and the first failure ends the job. Their
 * new files are renamed unsynced and made durable together at the end.
 */
#include "src/util/fs_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "src/util/hex.h"

namespace kavro_desktop_lib::inline util::fs_util {

// write may take fewer bytes than asked, so the loop continues with the remainder.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return KavroError::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

namespace {

// A rename lasts through a crash only when its folder is on disk too. This is best effort: the
// file is already in place, and failures here are not reported.
void fsync_dir(const std::string& file) {
  std::string dir = std::filesystem::path(file).parent_path().string();
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

std::string random_bytes(size_t bytes) {
  std::string raw(bytes, '\0');
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no OS randomness: nothing safe to fall back to
    }
    got += static_cast<size_t>(n);
  }
  return raw;
}

std::string random_hex(size_t bytes) { return hex::encode(random_bytes(bytes)); }

std::string uuid_v4_bytes() {
  std::string raw = random_bytes(16);
  // Sets the two fixed fields of a version 4 UUID: the high half of byte 6 becomes 4 (0xAB turns
  // into 0x4B), and the top bits of byte 8 become 10 (0xFF turns into 0xBF).
  raw[6] = static_cast<char>((raw[6] & 0x0f) | 0x40);
  raw[8] = static_cast<char>((raw[8] & 0x3f) | 0x80);
  return raw;
}

std::string uuid_v4_text() {
  std::string h = hex::encode(uuid_v4_bytes());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string temp_dir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

Result<InputFile> open_input(const std::string& path) {
  auto in = InputFile::open(path);
  if (in.ok()) return std::move(in).value();
  const auto& failure = in.error();
  if (failure.kind == kavro_pdf_engine::InputFailure::Kind::Os) return KavroError::from_errno(failure.os_error);
  return KavroError::pdf(failure.text());
}

bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  // Device and inode together identify a file, so hard links and symbolic links to it count as the
  // same. If either path cannot be examined the answer is false.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<std::string> read_file(const std::string& path, size_t extra_capacity) {
  KAVRO_TRY(InputFile in, open_input(path));
  std::string out;
  // The size is only a reservation; reading goes on to the end of the file, so one that grows
  // meanwhile is still taken in. The extra capacity lets a caller append without another
  // allocation.
  if (in.size() > 0) out.reserve(static_cast<size_t>(in.size()) + extra_capacity);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return KavroError::from_errno(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Keeps only the permission bits that all sources share: 0644 and 0600 give 0600. A source that
// cannot be examined does not narrow the limit.
mode_t permission_limit(const std::vector<std::string>& sources) {
  mode_t limit = 0777;
  for (const auto& s : sources) {
    struct stat st;
    if (::stat(s.c_str(), &st) == 0) limit &= st.st_mode & 0777;
  }
  return limit;
}

std::string sibling_temp_name(const std::string& name, const std::string& tag, size_t name_max) {
  // The two dots count as well. With a limit of 255 and a tag of 22 bytes, extra is 24 and a
  // longer name is cut to 231 bytes.
  const size_t extra = 2 + tag.size();
  size_t keep = name.size();
  if (keep + extra > name_max) {
    keep = name_max > extra ? name_max - extra : 0;
    // Never cut a UTF-8 sequence: back up to the start of a character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  return "." + name.substr(0, keep) + "." + tag;
}

namespace {

constexpr size_t kTempRandomBytes = 6;  // 12 hex digits in the name

std::string sibling_temp_tag() { return random_hex(kTempRandomBytes) + kSiblingTempSuffix; }

// Whether `name` has our one pattern: "." NAME "." 12 hex digits ".kavro_tmp".
bool is_our_temporary(std::string_view name) {
  const std::string_view suffix = kSiblingTempSuffix;
  const size_t random = 2 * kTempRandomBytes;
  // The minimum length leaves at least one character for NAME, and keeps the subtraction below
  // from wrapping.
  if (name.size() < 2 + random + 1 + suffix.size() || name[0] != '.' || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  const std::string_view tag = name.substr(name.size() - suffix.size() - random - 1, random + 1);
  return tag[0] == '.' && tag.substr(1).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Removes what killed saves of ours left in `dir`: names of our pattern,
// regular files (never through a link) of this user, untouched for
// kStaleTempSeconds.
void remove_stale_temporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    if (!is_our_temporary(e->d_name)) continue;
    struct stat st;
    // Check and removal both go through the open folder, so they act on the same one even if its
    // path changes. The age test spares recent temporaries, which a running save may still need.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid() || now - st.st_mtime < kStaleTempSeconds)
      continue;
    ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::string& target, mode_t most_open, bool sweep) {
  std::filesystem::path t(target);
  std::string dir = t.parent_path().string();
  if (dir.empty()) dir = ".";
  long name_max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  // pathconf answers -1 both for "no limit" and for a failure.
  if (name_max <= 0) name_max = NAME_MAX;
  if (sweep) remove_stale_temporaries(dir);
  // O_EXCL refuses a name already taken, and only that error earns another try with a new random
  // tag.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = dir + "/" + sibling_temp_name(t.filename().string(), sibling_temp_tag(),
                                                     static_cast<size_t>(name_max));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // From here the object owns descriptor and name, so the error returns below also close and
      // delete the temporary.
      AtomicFile file(target, temp, fd);
      // A replaced file keeps its permissions: a private document must not
      // become readable by others because it was saved. Nor may a file made
      // from a private one be more open than it.
      struct stat st;
      mode_t mode = 0;
      if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        mode = st.st_mode & 0777;
      else if (::fstat(fd, &st) == 0)
        mode = st.st_mode & 0777;  // 0644 less the umask
      else
        return KavroError::from_errno(errno);
      // The mask only takes bits away: a new file at 0644 with most_open 0600 ends at 0600, and a
      // replaced file at 0600 stays there even under 0777.
      if (::fchmod(fd, mode & most_open) != 0) return KavroError::from_errno(errno);
      return file;
    }
    if (errno != EEXIST) return KavroError::from_errno(errno);
  }
  return KavroError::from_errno(EEXIST);
}

AtomicFile::AtomicFile(AtomicFile&& o) noexcept
    : target_(std::move(o.target_)), temp_path_(std::move(o.temp_path_)), fd_(o.fd_), committed_(o.committed_) {
  // Leaves the source with nothing to close or unlink, so its destructor cannot remove the
  // temporary that has moved on.
  o.fd_ = -1;
  o.committed_ = true;
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temp_path_.c_str());
}

Status AtomicFile::write(std::string_view bytes) { return write_all(fd_, bytes); }

Status AtomicFile::commit(bool sync_folder, const Verify& verify) {
  // Verification comes before the rename, so a refusal leaves the target as it was.
  if (verify) KAVRO_CHECK(verify(temp_path_));
  // The content must reach the disk before the rename; otherwise a crash could leave the target's
  // name on incomplete data.
  if (::fsync(fd_) != 0) return KavroError::from_errno(errno);
  KAVRO_CHECK(commit_unsynced());
  if (sync_folder) fsync_dir(target_);
  return ok_status();
}

Status AtomicFile::commit_unsynced(const Verify& verify) {
  if (verify) KAVRO_CHECK(verify(temp_path_));
  if (::close(fd_) != 0) {
    // The descriptor is given up even when close fails, so the destructor must not close that
    // number again. The temporary is still uncommitted and gets removed.
    fd_ = -1;
    return KavroError::from_errno(errno);
  }
  fd_ = -1;
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return KavroError::from_errno(errno);
  committed_ = true;
  return ok_status();
}

bool OrderedWrites::wait_for_turn(std::unique_lock<std::mutex>& lock, uint64_t order) {
  // A failure wakes every waiter, since the turns after it never come. Order numbers must have no
  // gaps: one that is neither added nor failed leaves the later ones waiting.
  turn_.wait(lock, [&] { return failure_ || next_ == order; });
  return !failure_;
}

// Must be called with the mutex held.
void OrderedWrites::end(KavroError error) {
  failure_ = std::move(error);
  turn_.notify_all();
}

bool OrderedWrites::add(uint64_t order, const std::string& target, std::string_view bytes, mode_t most_open,
                        const Verify& verify) {
  // Held through the whole write, so one part at a time reaches the disk.
  std::unique_lock lock(mutex_);
  if (!wait_for_turn(lock, order)) return false;
  Status written = [&]() -> Status {
    // The job's first write into a folder sweeps it of stale temporaries;
    // sweeping again for each part would read a folder of N parts N times.
    std::string folder = std::filesystem::path(target).parent_path().string();
    const bool swept = folders_.count(folder) > 0;
    // A file this job replaces may be the user's: it is on disk before its
    // rename. A new one joins the files made durable together.
    struct stat st;
    // lstat does not follow links, so even a dangling link at the target counts as something being
    // replaced.
    const bool replaces = ::lstat(target.c_str(), &st) == 0;
    KAVRO_TRY(AtomicFile file, AtomicFile::create(target, most_open, !swept));
    KAVRO_CHECK(file.write(bytes));
    folders_.insert(std::move(folder));
    // The file itself is synced now; its folder is left to finish.
    if (replaces) return file.commit(false, verify);
    KAVRO_CHECK(file.commit_unsynced(verify));
    // Tells finish which folders hold unsynced new files, with a file to name if the sync fails.
    unsynced_.emplace(std::filesystem::path(target).parent_path().string(), target);
    return ok_status();
  }();
  if (!written.ok()) {
    end(describe_(target, written.error()));
    return false;
  }
  // The turn passes on only after a successful write.
  ++next_;
  turn_.notify_all();
  return true;
}

bool OrderedWrites::fail(uint64_t order, KavroError error) {
  std::unique_lock lock(mutex_);
  // Waiting for its turn makes the reported failure that of the lowest order: if part 5 fails
  // before part 3 does, 5 waits and the error of 3 is kept.
  if (wait_for_turn(lock, order)) end(std::move(error));
  return false;
}

std::optional<KavroError> OrderedWrites::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

Status OrderedWrites::finish() {
  std::lock_guard lock(mutex_);
  // Makes the destructor's call do nothing after an explicit one.
  if (finished_) return ok_status();
  finished_ = true;
  // One sync of the file system a folder of new files is on, then of the
  // folder: measured on a split of a thousand parts, a sync of each new file
  // waits for the disk once a file and took four times as long as the job.
  std::optional<KavroError> failed;
  for (const auto& folder : folders_) {
    const auto fresh = unsynced_.find(folder);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder where files were only replaced needs just its own sync, as their content was synced
    // before each rename.
    const bool synced = fd >= 0 && (fresh == unsynced_.end() || ::syncfs(fd) == 0) && ::fsync(fd) == 0;
    // Taken before close, which may change errno.
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!synced && !failed)
      failed = describe_(fresh == unsynced_.end() ? folder : fresh->second, KavroError::from_errno(err));
  }
  unsynced_.clear();
  if (failed) return *failed;
  return ok_status();
}

// An error is dropped here; a caller who needs it has to call finish first.
OrderedWrites::~OrderedWrites() { (void)finish(); }

Status write_file_atomic(const std::string& target, std::string_view bytes, mode_t most_open, const Verify& verify) {
  KAVRO_TRY(AtomicFile file, AtomicFile::create(target, most_open));
  KAVRO_CHECK(file.write(bytes));
  return file.commit(true, verify);
}

Result<TempFile> TempFile::create(std::string_view prefix, std::string_view suffix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = temp_dir() + "/" + std::string(prefix) + random_hex(12) + std::string(suffix);
    // Private to the user from the moment it exists, and never opened over a file or link that
    // already has the name.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(path, fd);
    if (errno != EEXIST) return KavroError::from_errno(errno);
  }
  return KavroError::from_errno(EEXIST);
}

TempFile::TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
  o.fd_ = -1;
  // A moved-from string need not be empty, and a path left here would make this destructor delete
  // the file now owned elsewhere.
  o.path_.clear();
}

TempFile::~TempFile() {
  close_fd();
  if (!path_.empty()) ::unlink(path_.c_str());
}

// The file lives on through its open descriptor and disappears when that is closed. The cleared
// path tells the destructor there is nothing left to unlink.
Status TempFile::drop_name() {
  if (path_.empty()) return ok_status();
  if (::unlink(path_.c_str()) != 0) return KavroError::from_errno(errno);
  path_.clear();
  return ok_status();
}

void TempFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<TempFolder> TempFolder::create(std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = temp_dir() + "/" + std::string(prefix) + random_hex(12);
    // mkdir fails on an existing name, so success means the folder is newly made and ours.
    if (::mkdir(path.c_str(), 0700) == 0) return TempFolder(path);
    if (errno != EEXIST) return KavroError::from_errno(errno);
  }
  return KavroError::from_errno(EEXIST);
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error-code form reports file system failures in ec, which is ignored, instead of throwing
  // out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kavro_desktop_lib::util::fs_util

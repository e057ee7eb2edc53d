#include "src/update/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "src/error.h"
#include "src/system_libraries.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::update {

namespace fsys = std::filesystem;

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string errno_text(int err) { return error::os_error_text(err); }

// libarchive's reason, which it does not always give.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "errore sconosciuto dell'archivio";
}

std::string over_limit(const UnpackLimits& limits) {
  return "il pacchetto estratto supera " + std::to_string(limits.max_bytes) + " byte";
}

// Whether a relative name has a ".." component.
bool escapes(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

// Why an entry may not be unpacked ("" when it may): a package holds only
// regular files and folders inside its own folder. A hard link carrying
// data reads as a regular file, so links are told by their target too.
std::string refusal(archive_entry* entry) {
  const char* path = archive_entry_pathname(entry);
  std::string name = path ? path : "";
  auto type = archive_entry_filetype(entry);
  if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || type == AE_IFLNK)
    return "il pacchetto contiene un collegamento: " + name;
  if (type != AE_IFREG && type != AE_IFDIR) return "il pacchetto contiene un file speciale";
  if (name.empty() || name[0] == '/' || escapes(name)) return "il pacchetto contiene un nome che esce dalla sua cartella: " + name;
  return "";
}

// Calls `each(entry)` for every entry of a gzip'd tar, in order, until one
// answers a reason; that reason, or libarchive's, or "".
std::string for_each_entry(std::string_view package, archive* in, const std::function<std::string(archive_entry*)>& each) {
  archive_read_support_format_tar(in);
  archive_read_support_filter_gzip(in);
  if (archive_read_open_memory(in, package.data(), package.size()) != ARCHIVE_OK)
    return std::string("il pacchetto non è un archivio .tar.gz: ") + archive_text(in);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in, &entry);
    if (r == ARCHIVE_EOF) return "";
    if (r != ARCHIVE_OK) return std::string("il pacchetto è danneggiato: ") + archive_text(in);
    if (std::string why = each(entry); !why.empty()) return why;
  }
}

// Reads every entry's header (its data skipped) and answers why the package
// may not be unpacked, before anything of it is written: an entry refused
// above, or more than `limits` allow by the sizes the entries declare.
std::string check_entries(std::string_view package, const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return "memoria insufficiente";
  uint64_t entries = 0, total = 0;
  return for_each_entry(package, in.get(), [&](archive_entry* entry) -> std::string {
    if (++entries > limits.max_entries)
      return "il pacchetto contiene più di " + std::to_string(limits.max_entries) + " elementi";
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    if (declared < 0) return "il pacchetto è danneggiato: un elemento non ha dimensione";
    if (static_cast<uint64_t>(declared) > limits.max_bytes - total) return over_limit(limits);
    total += static_cast<uint64_t>(declared);
    if (std::string why = refusal(entry); !why.empty()) return why;
    if (archive_read_data_skip(in.get()) != ARCHIVE_OK) return std::string("il pacchetto è danneggiato: ") + archive_text(in.get());
    return "";
  });
}

// Unpacks a gzip'd tar that check_entries accepted into `dir`; each entry is
// checked again as it is written, and none may carry more bytes than it
// declares.
std::string unpack(std::string_view package, const std::string& dir) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return "memoria insufficiente";
  // Names are checked here, and libarchive refuses ".." and writing through
  // links on top. Its refusal of absolute names cannot be asked for: the
  // staging folder is put before each name, which makes every one absolute.
  int flags = ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
              ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_NO_OVERWRITE;
  archive_write_disk_set_options(out.get(), flags);
  return for_each_entry(package, in.get(), [&](archive_entry* entry) -> std::string {
    if (std::string why = refusal(entry); !why.empty()) return why;
    const la_int64_t declared = archive_entry_size(entry);
    std::string name = archive_entry_pathname(entry);
    archive_entry_set_pathname(entry, (dir + "/" + name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
      return std::string("impossibile estrarre ") + name + ": " + archive_text(out.get());
    const void* block;
    size_t size;
    la_int64_t offset;
    int r;
    while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      if (offset < 0 || static_cast<uint64_t>(offset) + size > static_cast<uint64_t>(declared))
        return "il pacchetto è danneggiato: " + name + " contiene più byte di quanti ne dichiara";
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
        return std::string("impossibile estrarre ") + name + ": " + archive_text(out.get());
    }
    if (r != ARCHIVE_EOF) return std::string("il pacchetto è danneggiato: ") + archive_text(in.get());
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
      return std::string("impossibile estrarre ") + name + ": " + archive_text(out.get());
    return "";
  });
}

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

}  // namespace kavro_desktop_lib::update

namespace kavro_desktop_lib::syslib {

using namespace update;

std::string install_package(const std::string& root, std::string_view package, const std::string& version,
                            const UnpackLimits& limits) {
  std::error_code ec;
  if (!fsys::is_symlink(fsys::path(root) / "current", ec)) return "l'installazione non ha il collegamento `current`";
  if (version.empty() || version.find('/') != std::string::npos || version == "." || version == "..")
    return "la versione non è un nome di cartella valido";
  if (std::string why = check_entries(package, limits); !why.empty()) return why;
  std::string versions = root + "/versions";
  if (::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST) return "impossibile creare " + versions + ": " + errno_text(errno);

  std::string staging = versions + "/.staging-XXXXXX";
  if (!::mkdtemp(staging.data())) return "impossibile creare la cartella di preparazione: " + errno_text(errno);
  struct Cleanup {
    std::string path;
    ~Cleanup() {
      if (!path.empty()) {
        std::error_code e;
        fsys::remove_all(path, e);
      }
    }
  } cleanup{staging};

  if (std::string why = unpack(package, staging); !why.empty()) return why;
  struct stat st;
  if (::lstat((staging + "/kavro").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return "il pacchetto non contiene il programma `kavro` al primo livello";
  ::chmod(staging.c_str(), 0755);

  // The version's folder; an earlier folder of the same name (a version
  // installed before) gets a unique name beside it instead, after a "~",
  // which no version holds, so the folder still names its version.
  std::string name = version;
  if (fsys::exists(versions + "/" + name, ec)) name += "~" + fs_util::random_hex(4);
  if (::rename(staging.c_str(), (versions + "/" + name).c_str()) != 0) return "impossibile collocare la nuova versione: " + errno_text(errno);
  cleanup.path = versions + "/" + name;
  sync_dir(versions);

  // The switch: a new link beside `current`, renamed over it.
  std::string link = root + "/.current-" + fs_util::random_hex(6);
  if (::symlink(("versions/" + name).c_str(), link.c_str()) != 0) return "impossibile passare alla nuova versione: " + errno_text(errno);
  if (::rename(link.c_str(), (root + "/current").c_str()) != 0) {
    int err = errno;
    ::unlink(link.c_str());
    return "impossibile passare alla nuova versione: " + errno_text(err);
  }
  sync_dir(root);
  cleanup.path.clear();
  return "";
}

}  // namespace kavro_desktop_lib::syslib

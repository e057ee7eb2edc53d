/*
 * Opens a path for reading and accepts it only if it is a regular file, handing back an owner of
 * the descriptor and the size. The type is checked on the open descriptor, so the answer concerns
 * the very file that will be read.
 */
#include "engine/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/os_error.h"

namespace kavro_pdf_engine {

std::string InputFailure::text() const {
  switch (kind) {
    case Kind::Folder: return "Path non valido: è una cartella, non un file";
    case Kind::NotRegular: return "Path non valido: non è un file regolare";
    case Kind::Os: break;
  }
  return os_error_text(os_error);
}

Expected<InputFile, InputFailure> InputFile::open(const std::string& path) {
  // O_NONBLOCK keeps the open itself from waiting for a writer on a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return InputFailure{InputFailure::Kind::Os, errno};
  // Takes ownership before the checks, so each early return closes the descriptor; errno is copied
  // into the result before that close runs.
  InputFile file(fd, 0);
  struct stat st;
  if (::fstat(fd, &st) != 0) return InputFailure{InputFailure::Kind::Os, errno};
  if (S_ISDIR(st.st_mode)) return InputFailure{InputFailure::Kind::Folder};
  if (!S_ISREG(st.st_mode)) return InputFailure{InputFailure::Kind::NotRegular};
  // Reads of a regular file never wait; the flag goes so the descriptor
  // behaves as an ordinary one wherever it is handed.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  file.size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return file;
}

InputFile::InputFile(InputFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int InputFile::release() {
  int fd = fd_;
  // From here the caller must close the descriptor; the destructor skips it.
  fd_ = -1;
  return fd;
}

}  // namespace kavro_pdf_engine

// An existing regular file open for reading, opened so that it never waits.
// A FIFO or a device would hold the open, or a later read, for good: the
// file is opened with O_NONBLOCK and the descriptor then examined, so a path
// swapped for a special file after a path check is refused too.
#pragma once

#include <cstdint>
#include <string>

#include "engine/error.h"

namespace kavro_pdf_engine {

// Why a file could not be opened for reading.
struct InputFailure {
  enum class Kind { Os, Folder, NotRegular } kind;
  int os_error = 0;  // for Kind::Os
  // "<OS text> (os error N)", or the refusal of a folder or a special file.
  std::string text() const;
};

class InputFile {
 public:
  static Expected<InputFile, InputFailure> open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Hands the descriptor over; the caller closes it.
  int release();

 private:
  InputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace kavro_pdf_engine

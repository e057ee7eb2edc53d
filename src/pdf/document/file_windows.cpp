/*
 * Reads a file in bounded pieces with positioned reads, so no read depends on where an earlier one
 * stopped. The size is taken once at opening, and the methods measure their ranges against that
 * figure. When the file shrinks afterwards, read answers fewer bytes, while scan and feed fail.
 */
#include "src/pdf/document/file_windows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::file_windows {

namespace {

// Reads up to `length` bytes at `offset` into `out` (resized to what came).
Status pread_into(int fd, uint64_t offset, size_t length, std::string& out) {
  out.resize(length);
  size_t done = 0;
  // pread may deliver less than asked, so the loop goes on until the length is reached or the file
  // ends.
  while (done < length) {
    ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KavroError::from_errno(errno);
    if (n == 0) break;  // the file shrank
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return ok_status();
}

}  // namespace

Result<FileWindows> FileWindows::open(const std::string& path) {
  KAVRO_TRY(auto in, fs_util::open_input(path));
  const uint64_t size = in.size();
  return FileWindows(std::move(in), size);
}

Result<std::string> FileWindows::read(uint64_t offset, uint64_t length) const {
  std::string out;
  // Tested first because size_ - offset is unsigned and would wrap for an offset past the end.
  if (offset >= size_) return out;
  KAVRO_CHECK(pread_into(file_.fd(), offset, static_cast<size_t>(std::min(length, size_ - offset)), out));
  return out;
}

Status FileWindows::scan(size_t tail, const std::function<void(std::string_view, uint64_t, size_t)>& each) const {
  std::string window;
  for (uint64_t at = 0; at < size_;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, size_ - at));
    // The tail is read again as the start of the next window: a 10 MiB file gives steps of 4, 4
    // and 2 MiB.
    KAVRO_CHECK(pread_into(file_.fd(), at, step + tail, window));
    if (window.size() < step) return KavroError::io("Il file si è accorciato durante la lettura");
    each(window, at, step);
    at += step;
  }
  return ok_status();
}

Status FileWindows::feed(uint64_t offset, uint64_t length, const std::function<void(std::string_view)>& consume) const {
  // Subtracting instead of adding avoids overflow: with size 100 and offset 90, a length of 20
  // exceeds the remaining 10.
  if (offset > size_ || length > size_ - offset) return KavroError::io("Intervallo oltre la fine del file");
  std::string window;
  for (uint64_t done = 0; done < length;) {
    const size_t step = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, length - done));
    KAVRO_CHECK(pread_into(file_.fd(), offset + done, step, window));
    if (window.size() < step) return KavroError::io("Il file si è accorciato durante la lettura");
    consume(window);
    done += step;
  }
  return ok_status();
}

}  // namespace kavro_desktop_lib::pdf::file_windows

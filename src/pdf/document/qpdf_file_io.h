// qpdf reading from and writing to files without holding them in memory.
//
// A document of hundreds of megabytes is read lazily from its open file (the
// object model keeps the objects it parsed, never the stream data) and
// written by qpdf straight into the temporary file that replaces the target,
// so an edit's memory is that of the objects it touches, not of the file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "src/util/fs_util.h"
#include "src/util/result.h"

#include <qpdf/QPDFObjectHandle.hh>

class InputSource;
class QPDF;

namespace kavro_desktop_lib::pdf::qpdf_file_io {

// The file at `path` (opened as fs_util::open_input does) as a qpdf input
// read where qpdf asks, through a small buffer. With `limit`, the source
// ends there: the file as it stood when an earlier revision was written. The
// descriptor stays open with the source, so the file it read is the one it
// keeps reading even if the name is replaced meanwhile. OS errors as
// KavroError::Io.
Result<std::shared_ptr<InputSource>> file_source(const std::string& path, std::optional<uint64_t> limit = std::nullopt);

struct WriteOptions {
  bool compress_streams = false;  // otherwise stream data is copied as it is
  const char* min_version = nullptr;
};

// qpdf's writer, configured as `options` says, writing into `out` as it goes
// (nothing is committed: the caller checks and commits). qpdf's and the
// system's errors as KavroError::Pdf with their text.
Status write_qpdf_to(QPDF& pdf, fs_util::AtomicFile& out, const WriteOptions& options = {});

// Stream data that waits in a private temporary file until qpdf writes the
// document: a job that makes many large streams (a page for each photo)
// holds none of them in memory once it is made.
class SpillFile {
 public:
  static Result<std::shared_ptr<SpillFile>> create();
  // Moves the data of `stream` (as stored, its filters kept) into the file;
  // the stream reads it from there when written. qpdf's or the system's
  // error as KavroError::Pdf.
  Status take(QPDFObjectHandle stream);

 private:
  class Provider;
  explicit SpillFile(fs_util::TempFile file);
  fs_util::TempFile file_;
  uint64_t end_ = 0;
  std::shared_ptr<Provider> provider_;
};

}  // namespace kavro_desktop_lib::pdf::qpdf_file_io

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

}  // namespace kavro_desktop_lib::pdf::qpdf_file_io

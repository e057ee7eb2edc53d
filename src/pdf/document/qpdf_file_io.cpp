/*
 * Moves PDF bytes between files and qpdf. file_source gives qpdf a file to read, cut at a byte
 * limit when one is given. SpillFile::take moves a stream's bytes to a temporary file and its
 * Provider reads them back when qpdf asks, so the SpillFile has to live until the document is
 * written. write_qpdf_to sends the output through AtomicFilePipeline, which buffers it and keeps
 * the first write error for write_qpdf_to to return.
 */
#include "src/pdf/document/qpdf_file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include <qpdf/FileInputSource.hh>
#include <qpdf/InputSource.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>


namespace kavro_desktop_lib::pdf::qpdf_file_io {

namespace {

// A source that ends at `limit` bytes of the one it wraps: qpdf then finds
// the last startxref of that revision, as a reader of the file at the time
// did.
class PrefixSource : public InputSource {
 public:
  PrefixSource(std::shared_ptr<InputSource> inner, qpdf_offset_t limit) : inner_(std::move(inner)), limit_(limit) {}
  qpdf_offset_t findAndSkipNextEOL() override {
    qpdf_offset_t at = inner_->findAndSkipNextEOL();
    // The inner source knows nothing of the limit: with 1000, a line end found at 1003 is answered
    // as 1000 and the position is put back there.
    if (at > limit_ || inner_->tell() > limit_) {
      inner_->seek(limit_, SEEK_SET);
      return std::min(at, limit_);
    }
    return at;
  }
  std::string const& getName() const override { return inner_->getName(); }
  qpdf_offset_t tell() override { return inner_->tell(); }
  void seek(qpdf_offset_t offset, int whence) override {
    if (whence == SEEK_END) {
      // A positive offset from the end would step past the limit; with 1000, an offset of -20
      // lands on 980.
      if (offset > 0) offset = 0;
      inner_->seek(limit_ + offset, SEEK_SET);
    } else {
      inner_->seek(offset, whence);
    }
    // getLastOffset answers from this object's own field, so the inner source's value is copied
    // after each seek and read.
    last_offset = inner_->getLastOffset();
  }
  void rewind() override { inner_->rewind(); }
  size_t read(char* buffer, size_t length) override {
    qpdf_offset_t at = inner_->tell();
    // With limit 1000 and position 990, a read of 64 gets 10 bytes; at the limit or past it, 0, as
    // at the end of a file.
    size_t room = at >= limit_ ? 0 : static_cast<size_t>(limit_ - at);
    size_t got = inner_->read(buffer, std::min(length, room));
    last_offset = inner_->getLastOffset();
    return got;
  }
  void unreadCh(char ch) override { inner_->unreadCh(ch); }

 private:
  std::shared_ptr<InputSource> inner_;
  qpdf_offset_t limit_;
};

// Hands qpdf's output to the temporary file in large writes.
class AtomicFilePipeline : public Pipeline {
 public:
  explicit AtomicFilePipeline(fs_util::AtomicFile& out) : Pipeline("temporary file", nullptr), out_(out) {
    buffer_.reserve(kChunk);
  }
  void write(unsigned char const* data, size_t len) override {
    // Held bytes go out before a large write bypasses the buffer, which keeps the order: with
    // 700000 held, 500000 more would pass 1048576, so the 700000 are flushed first.
    if (buffer_.size() + len > kChunk) flush();
    if (len >= kChunk) {
      put(std::string_view(reinterpret_cast<const char*>(data), len));
      return;
    }
    buffer_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override { flush(); }

 private:
  static constexpr size_t kChunk = 1 << 20;
  void flush() {
    if (buffer_.empty()) return;
    put(buffer_);
    buffer_.clear();
  }
  // A failed write is kept, never thrown: qpdf finishes its pipelines from
  // destructors, where a throw ends the process. What follows is dropped and
  // the failure is the writer's answer.
  void put(std::string_view bytes) {
    if (failure_) return;
    auto written = out_.write(bytes);
    if (!written.ok()) failure_ = written.error();
  }
  fs_util::AtomicFile& out_;
  std::string buffer_;
  std::optional<KavroError> failure_;

 public:
  const std::optional<KavroError>& failure() const { return failure_; }
};

}  // namespace

// Hands qpdf each stream's bytes from the spill file, a window at a time.
class SpillFile::Provider : public QPDFObjectHandle::StreamDataProvider {
 public:
  explicit Provider(int fd) : fd_(fd) {}
  void add(QPDFObjGen og, uint64_t offset, uint64_t length) { ranges_[og] = {offset, length}; }
  void provideStreamData(QPDFObjGen const& og, Pipeline* pipeline) override {
    auto it = ranges_.find(og);
    if (it == ranges_.end()) throw std::logic_error("stream not in the spill file");
    std::string window(std::min<uint64_t>(it->second.second, 1 << 20), '\0');
    for (uint64_t done = 0; done < it->second.second;) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(window.size(), it->second.second - done));
      // pread takes its own offset and leaves the descriptor's position alone, so take can go on
      // appending and a stream can be read more than once.
      ssize_t n = ::pread(fd_, window.data(), want, static_cast<off_t>(it->second.first + done));
      if (n < 0 && errno == EINTR) continue;
      // 0 means the file ends before the range does and is reported as EIO. During write_qpdf_to
      // its catch turns the exception into the returned error.
      if (n <= 0) throw std::runtime_error("spill file: " + error::os_error_text(n < 0 ? errno : EIO));
      pipeline->write(reinterpret_cast<unsigned char const*>(window.data()), static_cast<size_t>(n));
      done += static_cast<uint64_t>(n);
    }
    pipeline->finish();
  }

 private:
  int fd_;
  std::map<QPDFObjGen, std::pair<uint64_t, uint64_t>> ranges_;
};

// Members initialise in declaration order: file_ has to be declared ahead of provider_, which
// borrows its descriptor.
SpillFile::SpillFile(fs_util::TempFile file) : file_(std::move(file)), provider_(std::make_shared<Provider>(file_.fd())) {}

Result<std::shared_ptr<SpillFile>> SpillFile::create() {
  KAVRO_TRY(auto file, fs_util::TempFile::create("kavro_spill_", ".bin"));
  // Pictures can add up to gigabytes: with no name, a job that is killed
  // leaves none of them behind.
  KAVRO_CHECK(file.drop_name());
  return std::shared_ptr<SpillFile>(new SpillFile(std::move(file)));
}

Status SpillFile::take(QPDFObjectHandle stream) {
  try {
    std::string data;
    {
      auto raw = stream.getRawStreamData();
      data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    }
    // Both are read before the stream is emptied, since the null handles passed there remove them
    // from the dictionary. They go back at the end because the spilled bytes are still encoded.
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle filter = dict.getKey("/Filter"), parms = dict.getKey("/DecodeParms");
    // The bytes leave qpdf's memory before they are written out.
    stream.replaceStreamData(std::string(), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    auto written = fs_util::write_all(file_.fd(), data);
    if (!written.ok()) return KavroError::pdf(written.error().message());
    provider_->add(stream.getObjGen(), end_, data.size());
    end_ += data.size();
    stream.replaceStreamData(provider_, filter.isNull() ? QPDFObjectHandle::newNull() : filter,
                             parms.isNull() ? QPDFObjectHandle::newNull() : parms);
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return ok_status();
}

Result<std::shared_ptr<InputSource>> file_source(const std::string& path, std::optional<uint64_t> limit) {
  KAVRO_TRY(auto in, fs_util::open_input(path));
  FILE* file = ::fdopen(in.fd(), "rb");
  if (!file) return KavroError::from_errno(errno);
  // The FILE now owns the descriptor and FileInputSource closes it (the `true` below); without the
  // release it would have two owners.
  in.release();
  auto source = std::make_shared<FileInputSource>();
  source->setFile(path.c_str(), file, true);
  if (!limit) return std::shared_ptr<InputSource>(source);
  return std::shared_ptr<InputSource>(std::make_shared<PrefixSource>(source, static_cast<qpdf_offset_t>(*limit)));
}

Status write_qpdf_to(QPDF& pdf, fs_util::AtomicFile& out, const WriteOptions& options) {
  try {
    // Declared before the writer so that it outlives it, as qpdf may still finish the pipeline
    // from a destructor.
    AtomicFilePipeline pipe(out);
    QPDFWriter w(pdf);
    w.setOutputPipeline(&pipe);
    if (!options.compress_streams) w.setStreamDataMode(qpdf_s_preserve);
    if (options.min_version) w.setMinimumPDFVersion(options.min_version);
    w.write();
    // The pipeline keeps a failed write to itself, so w.write() can return normally after one; it
    // becomes the answer here.
    if (pipe.failure()) return KavroError::pdf(pipe.failure()->message());
  } catch (const std::exception& e) {
    return KavroError::pdf(e.what());
  }
  return ok_status();
}

}  // namespace kavro_desktop_lib::pdf::qpdf_file_io

/*
 * Measures or collects decoded stream data through a counting sink that aborts once a limit is
 * passed, and makes threads wait while the decoded content they hold together would exceed one
 * shared bound. The two halves are independent: HeldContent counts the bytes its caller declares,
 * not what the sink saw.
 */
#include "src/pdf/document/decode_limits.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <qpdf/Pipeline.hh>

namespace kavro_desktop_lib::pdf::decode_limits {

namespace {

// Keeps (or only counts) what it is given and stops the decoding by
// throwing once past the limit; qpdf turns the throw into a failed pipe.
class Bounded : public Pipeline {
 public:
  Bounded(uint64_t limit, std::string* keep) : Pipeline("bounded", nullptr), limit_(limit), keep_(keep) {}
  void write(unsigned char const* data, size_t len) override {
    // The subtraction cannot wrap below zero. With a limit of 10 and 7 bytes seen, 3 more pass and
    // 4 throw; the refused block is neither counted nor kept.
    if (len > limit_ - std::min(limit_, seen_)) {
      over_ = true;
      throw std::length_error("decoded data over its limit");
    }
    seen_ += len;
    if (keep_) keep_->append(reinterpret_cast<const char*>(data), len);
  }
  // The count is not reset here, so one sink adds up the streams piped into it one after the
  // other.
  void finish() override {}
  bool over() const { return over_; }
  uint64_t seen() const { return seen_; }

 private:
  uint64_t limit_;
  uint64_t seen_ = 0;
  std::string* keep_;
  bool over_ = false;
};

// `attempted` tells whether qpdf could apply the stream's filters at all
// (it passes the raw bytes on when it cannot).
bool pipe_within(QPDFObjectHandle stream, Bounded& sink, qpdf_stream_decode_level_e level = qpdf_dl_generalized,
                 bool* attempted = nullptr) {
  try {
    bool filtered = false;
    const bool piped = stream.pipeStreamData(&sink, &filtered, 0, level, true, false) && !sink.over();
    if (attempted) *attempted = filtered;
    return piped;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<uint64_t> decoded_size(QPDFObjectHandle stream_or_array, uint64_t limit) {
  Bounded sink(limit, nullptr);
  if (stream_or_array.isStream()) {
    // The result is ignored on purpose: a decoding failure keeps the bytes counted so far, and
    // only passing the limit yields nothing.
    pipe_within(stream_or_array, sink);
  } else if (stream_or_array.isArray()) {
    for (auto& item : stream_or_array.aitems()) {
      if (item.isStream()) pipe_within(item, sink);
      if (sink.over()) break;
    }
  }
  if (sink.over()) return std::nullopt;
  // Anything that is neither a stream nor an array counts as 0.
  return sink.seen();
}

bool decoded_size_within(QPDFObjectHandle stream_or_array, uint64_t limit) {
  return decoded_size(stream_or_array, limit).has_value();
}

namespace {

struct Held {
  std::mutex mutex;
  std::condition_variable released;
  uint64_t bytes = 0;
};

Held& held() {
  static Held h;
  return h;
}

}  // namespace

// The request is capped at the bound, or an oversized one would wait forever. With 40 MB held, a
// request for 20 goes on and one for 30 waits. A thread's own holding counts as well, so it must
// not ask for a second while keeping the first.
HeldContent::HeldContent(uint64_t bytes) : bytes_(std::min(bytes, kMaxContentBytes)) {
  std::unique_lock lock(held().mutex);
  held().released.wait(lock, [&] { return held().bytes + bytes_ <= kMaxContentBytes; });
  held().bytes += bytes_;
}

HeldContent::~HeldContent() {
  {
    std::lock_guard lock(held().mutex);
    held().bytes -= bytes_;
  }
  // Wakes all waiters because they ask for different amounts: the one woken alone might still not
  // fit.
  held().released.notify_all();
}

std::optional<std::string> decoded_data_within(QPDFObjectHandle stream, uint64_t limit) {
  std::string data;
  Bounded sink(limit, &data);
  bool attempted = false;
  if (!stream.isStream() || !pipe_within(stream, sink, qpdf_dl_specialized, &attempted)) return std::nullopt;
  // Unfiltered raw bytes are the data only when the stream names no filter.
  if (!attempted && !stream.getDict().getKey("/Filter").isNull()) return std::nullopt;
  return data;
}

}  // namespace kavro_desktop_lib::pdf::decode_limits

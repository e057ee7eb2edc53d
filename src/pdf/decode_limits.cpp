#include "src/pdf/decode_limits.h"

#include <algorithm>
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
    if (len > limit_ - std::min(limit_, seen_)) {
      over_ = true;
      throw std::length_error("decoded data over its limit");
    }
    seen_ += len;
    if (keep_) keep_->append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}
  bool over() const { return over_; }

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

bool decoded_size_within(QPDFObjectHandle stream_or_array, uint64_t limit) {
  Bounded sink(limit, nullptr);
  if (stream_or_array.isStream()) {
    pipe_within(stream_or_array, sink);
    return !sink.over();
  }
  if (!stream_or_array.isArray()) return true;
  for (auto& item : stream_or_array.aitems()) {
    if (item.isStream()) pipe_within(item, sink);
    if (sink.over()) return false;
  }
  return true;
}

std::optional<std::string> decoded_data_within(QPDFObjectHandle stream, uint64_t limit) {
  std::string data;
  Bounded sink(limit, &data);
  bool attempted = false;
  if (!stream.isStream() || !pipe_within(stream, sink, qpdf_dl_specialized, &attempted)) return std::nullopt;
  if (!attempted && !stream.getDict().getKey("/Filter").isNull()) return std::nullopt;
  return data;
}

}  // namespace kavro_desktop_lib::pdf::decode_limits

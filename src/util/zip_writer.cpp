#include "src/util/zip_writer.h"

#include <stdexcept>

#include <zlib.h>

namespace kavro_desktop_lib::inline util::zip {

namespace {

void u16(std::string& o, uint32_t v) {
  o += char(v & 0xFF);
  o += char((v >> 8) & 0xFF);
}
void u32(std::string& o, uint32_t v) {
  u16(o, v & 0xFFFF);
  u16(o, v >> 16);
}

// Raw deflate (no zlib header), as ZIP method 8 stores it.
std::string deflate_raw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

// 1980-01-01 00:00, the earliest DOS date: archives come out the same for the same content.
constexpr uint32_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;

}  // namespace

// What the local header and the central directory entry share, from
// "version needed" to the extra field's length.
void ZipWriter::common_fields(std::string& o, const Entry& e) {
  u16(o, 20);      // version needed: deflate
  u16(o, 0x0800);  // names are UTF-8
  u16(o, 8);       // deflated
  u16(o, kDosTime);
  u16(o, kDosDate);
  u32(o, e.crc);
  u32(o, e.compressed);
  u32(o, e.size);
  u16(o, static_cast<uint32_t>(e.name.size()));
  u16(o, 0);  // extra
}

void ZipWriter::emit(std::string&& bytes) {
  size_ += bytes.size();
  if (!sink_) {
    out_ += bytes;
    return;
  }
  sink_(bytes);
}

void ZipWriter::add(std::string_view name, std::string_view data) {
  if (data.size() > 0xFFFFFFF0u || size_ > 0xFFFFFFF0u) throw std::runtime_error("archive too large");
  Entry e;
  e.name = std::string(name);
  e.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  e.size = static_cast<uint32_t>(data.size());
  e.offset = static_cast<uint32_t>(size_);
  std::string packed = deflate_raw(data);
  e.compressed = static_cast<uint32_t>(packed.size());
  std::string header;
  u32(header, 0x04034b50);
  common_fields(header, e);
  header += e.name;
  emit(std::move(header));
  emit(std::move(packed));
  entries_.push_back(std::move(e));
}

std::string ZipWriter::finish() {
  if (size_ > 0xFFFFFFF0u) throw std::runtime_error("archive too large");
  const uint32_t dir_offset = static_cast<uint32_t>(size_);
  std::string dir;
  for (const auto& e : entries_) {
    u32(dir, 0x02014b50);
    u16(dir, 20);  // made by
    common_fields(dir, e);
    u16(dir, 0);  // comment
    u16(dir, 0);  // disk
    u16(dir, 0);  // internal attributes
    u32(dir, 0);  // external attributes
    u32(dir, e.offset);
    dir += e.name;
  }
  const uint32_t dir_size = static_cast<uint32_t>(dir.size());
  u32(dir, 0x06054b50);
  u16(dir, 0);
  u16(dir, 0);
  u16(dir, static_cast<uint32_t>(entries_.size()));
  u16(dir, static_cast<uint32_t>(entries_.size()));
  u32(dir, dir_size);
  u32(dir, dir_offset);
  u16(dir, 0);
  emit(std::move(dir));
  return std::move(out_);
}

}  // namespace kavro_desktop_lib::util::zip

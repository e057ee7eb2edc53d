#include "src/pdf/images/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// libjpeg reports fatal errors through error_exit; we jump back to the caller's
// setjmp point. No C++ object with a destructor is created between setjmp and
// the jump, so nothing is skipped.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Warnings are not ours to print, but they are counted as libjpeg's own
// handler does: a file cut inside its coded data only warns, and the
// inspection refuses a picture that warned, in the first warning's words
// (later trace messages would overwrite libjpeg's last one).
void on_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  if (err->pub.num_warnings++ == 0) (*cinfo->err->format_message)(cinfo, err->message);
}

// Our error handling on a codec struct (before setjmp).
void install_errors(j_common_ptr cinfo, ErrorMgr& err) {
  cinfo->err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.emit_message = on_message;
  err.message[0] = 0;
}

struct DecodeState {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
};

// Returns false with err.message set; out->pixels is sized before decoding.
bool decode_into(DecodeState& st, std::string_view bytes, RasterImage* out, std::string* too_large) {
  install_errors(reinterpret_cast<j_common_ptr>(&st.cinfo), st.err);
  if (setjmp(st.err.jump)) {
    jpeg_destroy_decompress(&st.cinfo);
    return false;
  }
  jpeg_create_decompress(&st.cinfo);
  jpeg_mem_src(&st.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&st.cinfo, TRUE);
  const J_COLOR_SPACE in = st.cinfo.jpeg_color_space;
  const bool cmyk = in == JCS_CMYK || in == JCS_YCCK;
  const bool grey = in == JCS_GRAYSCALE;
  st.cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_calc_output_dimensions(&st.cinfo);
  const uint64_t w = st.cinfo.output_width, h = st.cinfo.output_height;
  const uint64_t comps = static_cast<uint64_t>(st.cinfo.output_components);
  if (w * h * comps > kJpegDecodeLimit) {
    *too_large = "JPEG exceeds the decoding memory limit";
    jpeg_destroy_decompress(&st.cinfo);
    return false;
  }
  out->width = static_cast<uint32_t>(w);
  out->height = static_cast<uint32_t>(h);
  out->components = static_cast<int>(comps);
  out->adobe_marker = st.cinfo.saw_Adobe_marker;
  out->pixels.resize(w * h * comps);
  jpeg_start_decompress(&st.cinfo);
  while (st.cinfo.output_scanline < st.cinfo.output_height) {
    auto* rp = reinterpret_cast<unsigned char*>(out->pixels.data()) + st.cinfo.output_scanline * w * comps;
    jpeg_read_scanlines(&st.cinfo, &rp, 1);
  }
  jpeg_finish_decompress(&st.cinfo);
  jpeg_destroy_decompress(&st.cinfo);
  return true;
}

struct EncodeState {
  jpeg_compress_struct cinfo;
  ErrorMgr err;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
};

bool encode_into(EncodeState& st, const RasterImage& img, int quality) {
  install_errors(reinterpret_cast<j_common_ptr>(&st.cinfo), st.err);
  if (setjmp(st.err.jump)) {
    jpeg_destroy_compress(&st.cinfo);
    return false;
  }
  jpeg_create_compress(&st.cinfo);
  jpeg_mem_dest(&st.cinfo, &st.buf, &st.size);
  st.cinfo.image_width = img.width;
  st.cinfo.image_height = img.height;
  st.cinfo.input_components = img.components;
  st.cinfo.in_color_space = img.components == 1 ? JCS_GRAYSCALE : img.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&st.cinfo);
  // CMYK is stored as it came (no YCCK transform), with the marker as it was.
  if (img.components == 4) jpeg_set_colorspace(&st.cinfo, JCS_CMYK);
  st.cinfo.write_Adobe_marker = img.adobe_marker ? TRUE : FALSE;
  jpeg_set_quality(&st.cinfo, quality, TRUE);
  jpeg_start_compress(&st.cinfo, TRUE);
  const size_t stride = static_cast<size_t>(img.width) * img.components;
  while (st.cinfo.next_scanline < st.cinfo.image_height) {
    auto* rp = const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(img.pixels.data()) +
                                          st.cinfo.next_scanline * stride);
    jpeg_write_scanlines(&st.cinfo, &rp, 1);
  }
  jpeg_finish_compress(&st.cinfo);
  jpeg_destroy_compress(&st.cinfo);
  return true;
}

struct InspectState {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  std::vector<unsigned char> rows;  // lives outside the setjmp frame
};

bool inspect_into(InspectState& st, std::string_view bytes, JpegInfo* out) {
  install_errors(reinterpret_cast<j_common_ptr>(&st.cinfo), st.err);
  if (setjmp(st.err.jump)) {
    jpeg_destroy_decompress(&st.cinfo);
    return false;
  }
  jpeg_create_decompress(&st.cinfo);
  jpeg_mem_src(&st.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&st.cinfo, TRUE);
  out->width = st.cinfo.image_width;
  out->height = st.cinfo.image_height;
  out->components = st.cinfo.num_components;
  out->adobe_inverted = st.cinfo.saw_Adobe_marker && st.cinfo.num_components == 4;
  st.cinfo.scale_num = 1;
  st.cinfo.scale_denom = 8;
  st.cinfo.dct_method = JDCT_IFAST;
  st.cinfo.out_color_space = st.cinfo.jpeg_color_space;  // no colour conversion: only the data's soundness matters
  jpeg_calc_output_dimensions(&st.cinfo);
  const size_t stride = static_cast<size_t>(st.cinfo.output_width) * static_cast<size_t>(st.cinfo.output_components);
  st.rows.resize(stride);
  jpeg_start_decompress(&st.cinfo);
  while (st.cinfo.output_scanline < st.cinfo.output_height) {
    unsigned char* rp = st.rows.data();
    jpeg_read_scanlines(&st.cinfo, &rp, 1);
  }
  jpeg_finish_decompress(&st.cinfo);
  if (st.err.pub.num_warnings > 0) {
    jpeg_destroy_decompress(&st.cinfo);
    return false;
  }
  jpeg_destroy_decompress(&st.cinfo);
  return true;
}

// The codec structs of one block recoding; on libjpeg's error jump every one
// created so far is destroyed, and the buffers are freed by the caller.
struct RecodeState {
  jpeg_decompress_struct src;    // the original, whose coefficients are written back
  jpeg_compress_struct fresh;    // the blanked samples under the original's tables
  jpeg_decompress_struct again;  // those read back as coefficients
  jpeg_compress_struct out;
  ErrorMgr err;
  bool made[4] = {false, false, false, false};
  unsigned char* fresh_buf = nullptr;
  unsigned long fresh_size = 0;
  unsigned char* out_buf = nullptr;
  unsigned long out_size = 0;
  // libjpeg hands a memory destination's final buffer over only when the
  // compression finishes; until then the pointer may name one it freed.
  bool fresh_done = false, out_done = false;
  const char* refusal = nullptr;
  std::string band;  // the rows coded again; lives outside the setjmp frame

  void destroy() {
    if (made[3]) jpeg_destroy_compress(&out);
    if (made[2]) jpeg_destroy_decompress(&again);
    if (made[1]) jpeg_destroy_compress(&fresh);
    if (made[0]) jpeg_destroy_decompress(&src);
    made[0] = made[1] = made[2] = made[3] = false;
  }
};

bool recode_into(RecodeState& st, std::string_view original, RasterImage& blanked,
                 const std::vector<SampleWindow>& windows) {
  for (j_common_ptr c : {reinterpret_cast<j_common_ptr>(&st.src), reinterpret_cast<j_common_ptr>(&st.fresh),
                         reinterpret_cast<j_common_ptr>(&st.again), reinterpret_cast<j_common_ptr>(&st.out)})
    install_errors(c, st.err);
  if (setjmp(st.err.jump)) {
    st.destroy();
    return false;
  }
  jpeg_create_decompress(&st.src);
  st.made[0] = true;
  jpeg_mem_src(&st.src, reinterpret_cast<const unsigned char*>(original.data()),
               static_cast<unsigned long>(original.size()));
  jpeg_read_header(&st.src, TRUE);
  const int comps = st.src.num_components;
  if (st.src.image_width != blanked.width || st.src.image_height != blanked.height ||
      (comps == 1 ? 1 : comps == 3 ? 3 : comps == 4 ? 4 : 0) != blanked.components ||
      st.src.data_precision != 8) {
    st.refusal = "JPEG layout not recodable";
    st.destroy();
    return false;
  }

  // Only the rows of MCUs that hold a window are coded again: a band that
  // starts and ends on MCU rows codes its blocks as the whole picture would.
  const uint64_t mcu_height = uint64_t(DCTSIZE) * static_cast<uint64_t>(st.src.max_v_samp_factor);
  uint64_t top = blanked.height, bottom = 0;
  for (const SampleWindow& w : windows)
    if (w.x1 > w.x0 && w.y1 > w.y0) top = std::min<uint64_t>(top, w.y0), bottom = std::max<uint64_t>(bottom, w.y1);
  if (top >= bottom) top = bottom = 0;
  top = top / mcu_height * mcu_height;
  bottom = std::min<uint64_t>(blanked.height, (bottom + mcu_height - 1) / mcu_height * mcu_height);
  if (bottom <= top) bottom = std::min<uint64_t>(blanked.height, top + mcu_height);
  // The samples outside the band are given up before the coefficients are
  // read, so a large scan is held once, not twice.
  const size_t stride = static_cast<size_t>(blanked.width) * static_cast<size_t>(comps);
  st.band.assign(blanked.pixels, top * stride, (bottom - top) * stride);
  std::string().swap(blanked.pixels);
  jvirt_barray_ptr* kept = jpeg_read_coefficients(&st.src);

  // The blanked samples, coded with the original's quantisation, sampling
  // and colour transform, so each block means what the original's did.
  jpeg_create_compress(&st.fresh);
  st.made[1] = true;
  jpeg_mem_dest(&st.fresh, &st.fresh_buf, &st.fresh_size);
  jpeg_copy_critical_parameters(&st.src, &st.fresh);
  st.fresh.image_height = static_cast<JDIMENSION>(bottom - top);
  st.fresh.input_components = comps;
  st.fresh.in_color_space = comps == 1 ? JCS_GRAYSCALE : comps == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_start_compress(&st.fresh, TRUE);
  while (st.fresh.next_scanline < st.fresh.image_height) {
    auto* rp = reinterpret_cast<unsigned char*>(st.band.data()) + st.fresh.next_scanline * stride;
    jpeg_write_scanlines(&st.fresh, &rp, 1);
  }
  jpeg_finish_compress(&st.fresh);
  st.fresh_done = true;

  jpeg_create_decompress(&st.again);
  st.made[2] = true;
  jpeg_mem_src(&st.again, st.fresh_buf, st.fresh_size);
  jpeg_read_header(&st.again, TRUE);
  jvirt_barray_ptr* coded = jpeg_read_coefficients(&st.again);
  if (st.again.num_components != comps) {
    st.refusal = "JPEG layout not recodable";
    st.destroy();
    return false;
  }

  // Each component's blocks that hold a sample of a window (a subsampled
  // sample covers several pixels: any of them in a window counts).
  const int hmax = st.src.max_h_samp_factor, vmax = st.src.max_v_samp_factor;
  for (int ci = 0; ci < comps; ++ci) {
    const jpeg_component_info& info = st.src.comp_info[ci];
    const jpeg_component_info& fresh_info = st.again.comp_info[ci];
    const uint64_t h = static_cast<uint64_t>(info.h_samp_factor), v = static_cast<uint64_t>(info.v_samp_factor);
    const uint64_t first = top / mcu_height * v;  // the band's first block row in the picture
    const uint64_t wide = std::min(info.width_in_blocks, fresh_info.width_in_blocks);
    const uint64_t high = std::min<uint64_t>(info.height_in_blocks, first + fresh_info.height_in_blocks);
    for (const SampleWindow& w : windows) {
      if (w.x1 <= w.x0 || w.y1 <= w.y0) continue;
      const uint64_t bx0 = w.x0 * h / hmax / DCTSIZE, by0 = w.y0 * v / vmax / DCTSIZE;
      const uint64_t bx1 = std::min<uint64_t>(((w.x1 * h + hmax - 1) / hmax + DCTSIZE - 1) / DCTSIZE, wide);
      const uint64_t by1 = std::min<uint64_t>(((w.y1 * v + vmax - 1) / vmax + DCTSIZE - 1) / DCTSIZE, high);
      for (uint64_t by = std::max(by0, first); by < by1; ++by) {
        JBLOCKARRAY to = (*st.src.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&st.src), kept[ci],
                                                           static_cast<JDIMENSION>(by), 1, TRUE);
        JBLOCKARRAY from = (*st.again.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&st.again),
                                                               coded[ci], static_cast<JDIMENSION>(by - first), 1, FALSE);
        for (uint64_t bx = bx0; bx < bx1; ++bx) std::memcpy(to[0][bx], from[0][bx], sizeof(JBLOCK));
      }
    }
  }

  jpeg_create_compress(&st.out);
  st.made[3] = true;
  jpeg_mem_dest(&st.out, &st.out_buf, &st.out_size);
  jpeg_copy_critical_parameters(&st.src, &st.out);
  st.out.optimize_coding = TRUE;
  // CMYK keeps the marker as it was: readers differ in what they make of
  // CMYK samples under it (YCCK cannot be told without it).
  if (st.src.jpeg_color_space == JCS_CMYK) st.out.write_Adobe_marker = st.src.saw_Adobe_marker;
  jpeg_write_coefficients(&st.out, kept);
  jpeg_finish_compress(&st.out);
  st.out_done = true;
  jpeg_finish_decompress(&st.again);
  jpeg_finish_decompress(&st.src);
  st.destroy();
  return true;
}

uint32_t read_u16(const unsigned char* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t read_u32(const unsigned char* p, bool big) {
  return big ? (uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]) : (uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0]);
}

// The Orientation tag (0x0112) of IFD0 in an APP1 "Exif" segment.
int exif_orientation(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t pos = 2, n = bytes.size();
  while (pos + 4 <= n && b[pos] == 0xFF) {
    unsigned marker = b[pos + 1];
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // image data: no more metadata segments
    size_t len = read_u16(b + pos + 2, true);
    if (len < 2 || pos + 2 + len > n) break;
    const unsigned char* seg = b + pos + 4;
    size_t seg_len = len - 2;
    if (marker == 0xE1 && seg_len >= 14 && std::memcmp(seg, "Exif\0\0", 6) == 0) {
      const unsigned char* tiff = seg + 6;
      size_t tlen = seg_len - 6;
      bool big = tiff[0] == 'M' && tiff[1] == 'M';
      if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return 1;
      uint32_t ifd = read_u32(tiff + 4, big);
      if (ifd + 2 > tlen) return 1;
      uint32_t entries = read_u16(tiff + ifd, big);
      for (uint32_t i = 0; i < entries; ++i) {
        size_t e = ifd + 2 + size_t(i) * 12;
        if (e + 12 > tlen) return 1;
        if (read_u16(tiff + e, big) == 0x0112 && read_u16(tiff + e + 2, big) == 3) {
          uint32_t v = read_u16(tiff + e + 8, big);
          return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
        }
      }
      return 1;
    }
    pos += 2 + len;
  }
  return 1;
}

}  // namespace

bool looks_like_jpeg(std::string_view bytes) {
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::optional<JpegInfo> inspect_jpeg(std::string_view bytes, std::string* error) {
  InspectState st{};
  JpegInfo info;
  if (!inspect_into(st, bytes, &info)) {
    if (error) *error = st.err.message;
    return std::nullopt;
  }
  info.orientation = exif_orientation(bytes);
  return info;
}

std::optional<RasterImage> decode_jpeg(std::string_view bytes, std::string* error) {
  DecodeState st{};
  RasterImage out;
  std::string too_large;
  if (!decode_into(st, bytes, &out, &too_large)) {
    if (error) *error = too_large.empty() ? std::string(st.err.message) : too_large;
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> encode_jpeg(const RasterImage& img, int quality, std::string* error) {
  if (img.width == 0 || img.height == 0 || (img.components != 1 && img.components != 3 && img.components != 4) ||
      img.pixels.size() != static_cast<size_t>(img.width) * img.height * img.components) {
    if (error) *error = "immagine non valida per la codifica JPEG";
    return std::nullopt;
  }
  EncodeState st{};
  bool ok = encode_into(st, img, quality);
  std::optional<std::string> out;
  if (ok) out.emplace(reinterpret_cast<const char*>(st.buf), st.size);
  else if (error) *error = st.err.message;
  std::free(st.buf);
  return out;
}

std::optional<std::string> recode_jpeg_blocks(std::string_view original, RasterImage& blanked,
                                              const std::vector<SampleWindow>& windows, std::string* error) {
  if (blanked.pixels.size() != static_cast<size_t>(blanked.width) * blanked.height * blanked.components) {
    if (error) *error = "immagine non valida per la codifica JPEG";
    return std::nullopt;
  }
  RecodeState st{};
  const bool ok = recode_into(st, original, blanked, windows);
  std::optional<std::string> out;
  if (ok) out.emplace(reinterpret_cast<const char*>(st.out_buf), st.out_size);
  else if (error) *error = st.refusal ? st.refusal : st.err.message;
  if (st.fresh_done) std::free(st.fresh_buf);
  if (st.out_done) std::free(st.out_buf);
  return out;
}

}  // namespace kavro_desktop_lib::pdf::annotations

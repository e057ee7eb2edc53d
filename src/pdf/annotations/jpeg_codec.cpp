/*
 * Turns JPEG bytes into rows of grey, RGB or CMYK samples, and such rows back into JPEG bytes,
 * through libjpeg. Each public function owns a state struct and hands it to a helper that makes
 * the library calls in the order they require. A fatal library error jumps back into the helper,
 * which destroys the codec object and returns false. The message stays in the state struct, from
 * where the public function copies it out.
 */
#include "src/pdf/annotations/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// libjpeg reports fatal errors through error_exit; we jump back to the caller's
// setjmp point. No C++ object with a destructor is created between setjmp and
// the jump, so nothing is skipped.
struct ErrorMgr {
  // Must stay the first member: on_error casts the library's pointer to it back to the whole
  // ErrorMgr.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Damage that libjpeg only warns about does not stop a decode, which then still returns true.
void on_message(j_common_ptr, int) {}  // warnings are not ours to print

struct DecodeState {
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
};

// Returns false with err.message set; out->pixels is sized before decoding.
bool decode_into(DecodeState& st, std::string_view bytes, RasterImage* out, std::string* too_large) {
  st.cinfo.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = on_error;
  st.err.pub.emit_message = on_message;
  st.err.message[0] = 0;
  // Armed before the codec object is created, so a fatal error in any call below lands here with a
  // nonzero value.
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
  // libjpeg converts YCCK to CMYK but neither of them to RGB, so both come out with four
  // components.
  st.cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // Computes the output size ahead of jpeg_start_decompress, so the limit is checked before the
  // pixels are allocated. The limit is 536870912 bytes: 20000 x 10000 in RGB needs 600000000 and
  // is refused, in grey 200000000 and passes.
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
    // The library advances output_scanline with each row read; row 2 of an RGB image 100 wide
    // starts at byte 600.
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
  // Null with size 0 makes jpeg_mem_dest allocate the buffer itself; encode_jpeg frees it.
  unsigned char* buf = nullptr;
  unsigned long size = 0;
};

bool encode_into(EncodeState& st, const RasterImage& img, int quality) {
  st.cinfo.err = jpeg_std_error(&st.err.pub);
  st.err.pub.error_exit = on_error;
  st.err.pub.emit_message = on_message;
  st.err.message[0] = 0;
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
  // Picks its defaults from in_color_space, so it must follow that assignment and come before the
  // settings it would overwrite.
  jpeg_set_defaults(&st.cinfo);
  // CMYK is stored as it came (no YCCK transform), with the marker as it was.
  if (img.components == 4) jpeg_set_colorspace(&st.cinfo, JCS_CMYK);
  // Comes after the colour space calls, which set this flag themselves.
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

}  // namespace

std::optional<RasterImage> decode_jpeg(std::string_view bytes, std::string* error) {
  DecodeState st{};
  RasterImage out;
  std::string too_large;
  if (!decode_into(st, bytes, &out, &too_large)) {
    // too_large is filled only by the size check; any other failure left its text in
    // st.err.message.
    if (error) *error = too_large.empty() ? std::string(st.err.message) : too_large;
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> encode_jpeg(const RasterImage& img, int quality, std::string* error) {
  // The exact size match keeps the row pointers of encode_into inside pixels: 10 x 4 in RGB must
  // be 120 bytes.
  if (img.width == 0 || img.height == 0 || (img.components != 1 && img.components != 3 && img.components != 4) ||
      img.pixels.size() != static_cast<size_t>(img.width) * img.height * img.components) {
    if (error) *error = "invalid raster for JPEG encoding";
    return std::nullopt;
  }
  EncodeState st{};
  bool ok = encode_into(st, img, quality);
  std::optional<std::string> out;
  if (ok) out.emplace(reinterpret_cast<const char*>(st.buf), st.size);
  else if (error) *error = st.err.message;
  // The library allocated this with malloc, and out holds its own copy by now.
  std::free(st.buf);
  return out;
}

}  // namespace kavro_desktop_lib::pdf::annotations

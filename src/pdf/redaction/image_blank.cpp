#include "src/pdf/redaction/image_blank.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>

#include "src/pdf/images/ccitt_codec.h"
#include "src/pdf/images/engine_picture.h"
#include "src/pdf/images/jpeg_codec.h"
#include "src/pdf/document/decode_limits.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

// The stream's /Filter chain as full filter names (the abbreviations some
// writers use outside inline images read as what they stand for); nullopt
// when an entry is not a name.
std::optional<std::vector<std::string>> filter_list(OH dict) {
  static const std::map<std::string, std::string> kAbbreviations = {
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"}, {"/Fl", "/FlateDecode"},
      {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
  std::vector<std::string> out;
  OH f = dict.getKey("/Filter");
  if (f.isNull()) return out;
  std::vector<OH> names = f.isArray() ? f.getArrayAsVector() : std::vector<OH>{f};
  for (auto& e : names) {
    if (!e.isName()) return std::nullopt;
    auto it = kAbbreviations.find(e.getName());
    out.push_back(it == kAbbreviations.end() ? e.getName() : it->second);
  }
  return out;
}

bool is_image_codec(const std::string& filter) {
  return filter == "/DCTDecode" || filter == "/JPXDecode" || filter == "/CCITTFaxDecode" || filter == "/JBIG2Decode";
}

// The data of `stream` through the first `n` filters of its chain, which
// are the lossless ones ahead of the image codec that ends it: a copy of
// the stream whose chain stops there is decoded, the original is left as it
// is. Nothing when a filter cannot be read or the data passes the bound.
std::optional<std::string> codec_input(OH stream, const std::vector<std::string>& filters, size_t n) {
  OH copy = stream.copyStream();
  OH dict = copy.getDict();
  OH all_parms = dict.getKey("/DecodeParms");
  OH names = OH::newArray(), parms = OH::newArray();
  for (size_t i = 0; i < n; ++i) {
    names.appendItem(OH::newName(filters[i]));
    OH p = all_parms.isArray() ? all_parms.getArrayItem(static_cast<int>(i)) : OH::newNull();
    parms.appendItem(p.isDictionary() ? p : OH::newNull());
  }
  dict.removeKey("/DecodeParms");
  if (n == 0) {
    dict.removeKey("/Filter");
  } else {
    dict.replaceKey("/Filter", names);
    dict.replaceKey("/DecodeParms", parms);
  }
  return decode_limits::decoded_data_within(copy, decode_limits::kMaxImageBytes);
}

// /Width or /Height: nothing when missing, not a number or below 1.
std::optional<uint32_t> dimension(OH dict, const char* key) {
  OH v = dict.getKey(key);
  if (!v.isNumber()) return std::nullopt;
  double d = v.getNumericValue();
  if (!(d >= 1)) return std::nullopt;
  return d >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(d);
}

// A /Decode that changes nothing: absent, or pairs of 0 and 1 throughout.
bool is_identity_decode(OH decode) {
  if (!decode.isArray()) return true;
  const int n = decode.getArrayNItems();
  if (n % 2 != 0) return false;
  for (int i = 0; i < n; ++i) {
    OH v = decode.getArrayItem(i);
    if (!v.isNumber() || v.getNumericValue() != (i % 2 == 0 ? 0.0 : 1.0)) return false;
  }
  return true;
}

// Masks share the image's placement: blank them one level down or detach.
void treat_masks(QPDF& doc, OH dict, const Placement& m, const std::vector<Rectangle>& rects,
                 uint8_t depth) {
  for (const char* key : {"/SMask", "/Mask"}) {
    OH mask = dict.getKey(key);
    if (!mask.isIndirect()) continue;  // a colour-key array stays
    BlankOutcome r = BlankOutcome::Untouched;
    if (depth <= 1) r = blank_image_xobject(doc, mask.getObjGen(), m, rects, static_cast<uint8_t>(depth + 1));
    if (r != BlankOutcome::Blanked) dict.removeKey(key);
  }
}

}  // namespace

void replace_with_placeholder(OH stream) {
  OH d = OH::newDictionary();
  d.replaceKey("/Type", OH::newName("/XObject"));
  d.replaceKey("/Subtype", OH::newName("/Image"));
  d.replaceKey("/Width", OH::newInteger(1));
  d.replaceKey("/Height", OH::newInteger(1));
  d.replaceKey("/ColorSpace", OH::newName("/DeviceGray"));
  d.replaceKey("/BitsPerComponent", OH::newInteger(8));
  stream.replaceDict(d);
  stream.replaceStreamData(std::string(1, '\0'), OH::newNull(), OH::newNull());
}

void store_compressed(OH stream, const std::string& data) {
  uLongf cap = compressBound(static_cast<uLong>(data.size()));
  std::string z(cap, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(data.data()),
                     static_cast<uLong>(data.size()), 9);
  if (rc == Z_OK && cap + 19 < data.size()) {
    z.resize(cap);
    stream.replaceStreamData(z, OH::newName("/FlateDecode"), OH::newNull());
  } else {
    stream.replaceStreamData(data, OH::newNull(), OH::newNull());
  }
}

Result<std::optional<BlankedJpeg>> blank_jpeg(std::string_view jpeg, const Placement& m,
                                              const std::vector<Rectangle>& rects) {
  std::string err;
  auto img = decode_jpeg(jpeg, &err);
  if (!img) return KavroError::pdf(err);
  auto windows = sample_windows(m, img->width, img->height, rects);
  if (windows.empty()) return std::optional<BlankedJpeg>{};
  const size_t comps = static_cast<size_t>(img->components);
  const size_t stride = img->width * comps;
  for (const auto& w : windows)
    for (uint32_t y = w.y0; y < w.y1; ++y)
      std::fill_n(img->pixels.begin() + static_cast<std::ptrdiff_t>(y * stride + w.x0 * comps),
                  (w.x1 - w.x0) * comps, '\0');
  // Only the blocks under the windows are coded again; a layout libjpeg
  // cannot carry over is written afresh whole.
  auto bytes = recode_jpeg_blocks(jpeg, *img, windows, &err);
  if (!bytes) bytes = encode_jpeg(*img, 90, &err);
  if (!bytes) return KavroError::pdf(err);
  return std::optional<BlankedJpeg>{BlankedJpeg{std::move(*bytes), img->width, img->height, img->components}};
}

namespace {
BlankOutcome blank_samples(OH stream, std::string data, uint64_t bits, uint32_t width, uint32_t height,
                           const std::vector<SampleWindow>& windows);
}  // namespace

BlankOutcome blank_raw(OH stream, uint32_t width, uint32_t height, const Placement& m,
                       const std::vector<Rectangle>& rects) {
  auto windows = sample_windows(m, width, height, rects);
  if (windows.empty()) return BlankOutcome::Untouched;
  OH dict = stream.getDict();
  uint64_t bits = 8;
  OH im = dict.getKey("/ImageMask");
  OH bpc = dict.getKey("/BitsPerComponent");
  if (im.isBool() && im.getBoolValue()) bits = 1;
  else if (bpc.isInteger()) bits = static_cast<uint64_t>(std::max<long long>(0, bpc.getIntValue()));

  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    replace_with_placeholder(stream);
    return BlankOutcome::Replaced;
  }
  // Samples of up to four components are all that can fit below; data that
  // inflates past them (or past the decoding bound) cannot be blanked in
  // place, and the image goes as undecodable ones do.
  const uint64_t row = (static_cast<uint64_t>(width) * 4 * bits + 7) / 8;
  const uint64_t limit = row > decode_limits::kMaxImageBytes / std::max<uint64_t>(height, 1)
                             ? decode_limits::kMaxImageBytes
                             : row * height;
  auto decoded = decode_limits::decoded_data_within(stream, limit);
  if (!decoded) {
    replace_with_placeholder(stream);
    return BlankOutcome::Replaced;
  }
  return blank_samples(stream, std::move(*decoded), bits, width, height, windows);
}

namespace {

// Zero bits [from, to) of the row starting at byte `row`, most significant
// bit first.
void clear_bits(std::string& data, uint64_t row, uint64_t from, uint64_t to) {
  auto byte = [&](uint64_t bit) -> char& { return data[static_cast<size_t>(row + bit / 8)]; };
  while (from < to && from % 8 != 0) byte(from) = char(uint8_t(byte(from)) & ~(0x80u >> (from % 8))), ++from;
  while (to > from && to % 8 != 0) --to, byte(to) = char(uint8_t(byte(to)) & ~(0x80u >> (to % 8)));
  if (from < to)
    std::fill(data.begin() + static_cast<std::ptrdiff_t>(row + from / 8),
              data.begin() + static_cast<std::ptrdiff_t>(row + to / 8), '\0');
}

// Zero the windows of decoded samples of `bits` bits per component and store
// them, compressed, as the stream's data; the placeholder when no layout of
// one to four components fits the data's length.
BlankOutcome blank_samples(OH stream, std::string data, uint64_t bits, uint32_t width, uint32_t height,
                           const std::vector<SampleWindow>& windows) {
  int fits = 0;
  uint64_t p = 0, r = 0;
  for (uint64_t k = 1; k <= 4; ++k) {
    uint64_t row = (static_cast<uint64_t>(width) * k * bits + 7) / 8;
    if (row * height == data.size()) {
      if (fits++ == 0) p = k * bits, r = row;
    }
  }
  if (fits == 0 || static_cast<uint64_t>(width) * p == 0) {
    replace_with_placeholder(stream);
    return BlankOutcome::Replaced;
  }
  for (const auto& w : windows) {
    const uint64_t y_end = std::min<uint64_t>(w.y1, height);
    // The window's bits in a row; samples narrower than a byte share their
    // edge bytes with samples outside it, which keep their bits.
    uint64_t from = 0, to = r * 8;
    if (fits == 1) from = std::min<uint64_t>(w.x0 * p, r * 8), to = std::min<uint64_t>(w.x1 * p, r * 8);
    for (uint64_t y = w.y0; y < y_end && from < to; ++y) clear_bits(data, y * r, from, to);
  }
  store_compressed(stream, data);
  return BlankOutcome::Blanked;
}

// CCITT fax data decoded to 1-bit samples (ccitt_codec.h), then blanked as
// samples are; stored without the fax filter.
BlankOutcome blank_ccitt(OH stream, const std::string& fax, OH parms, uint32_t width, uint32_t height,
                         const std::vector<SampleWindow>& windows) {
  CcittParams p;
  p.columns = width, p.rows = height;
  if (parms.isDictionary()) {
    auto integer = [&](const char* key, int64_t fallback) {
      OH v = parms.getKey(key);
      return v.isInteger() ? static_cast<int64_t>(v.getIntValue()) : fallback;
    };
    auto flag = [&](const char* key) {
      OH v = parms.getKey(key);
      return v.isBool() && v.getBoolValue();
    };
    p.k = integer("/K", 0);
    p.columns = static_cast<uint32_t>(std::clamp<int64_t>(integer("/Columns", 1728), 0, UINT32_MAX));
    const int64_t rows = integer("/Rows", 0);
    if (rows > 0) p.rows = static_cast<uint32_t>(std::min<int64_t>(rows, UINT32_MAX));
    p.encoded_byte_align = flag("/EncodedByteAlign");
    p.black_is_1 = flag("/BlackIs1");
  }
  // The samples must be the picture's own: as wide and as high as it says.
  auto samples = p.columns == width && p.rows == height ? decode_ccitt(fax, p) : std::nullopt;
  if (!samples) {
    replace_with_placeholder(stream);
    return BlankOutcome::Replaced;
  }
  OH im = stream.getDict().getKey("/ImageMask");
  if (!(im.isBool() && im.getBoolValue())) stream.getDict().replaceKey("/BitsPerComponent", OH::newInteger(1));
  return blank_samples(stream, std::move(*samples), 1, width, height, windows);
}

// A JPEG 2000 or JBIG2 picture, decoded by the engine, written back as the
// 8-bit samples it showed (Flate) and blanked as samples are; alpha that a
// JPEG 2000 picture carried in its own data becomes its soft mask.
BlankOutcome blank_engine_decoded(OH stream, uint32_t width, uint32_t height, const Placement& m,
                                  const std::vector<Rectangle>& rects) {
  if (sample_windows(m, width, height, rects).empty()) return BlankOutcome::Untouched;
  auto samples = decode_with_engine(stream);
  if (!samples) {
    replace_with_placeholder(stream);
    return BlankOutcome::Replaced;
  }
  OH dict = stream.getDict();
  const bool stencil = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
  std::string data = std::move(samples->pixels);
  uint64_t bits = 8;
  if (stencil) {
    // A stencil stays one: PDFium answers it as coverage (its decode array
    // applied, high where it paints); written back, a sample of 0 paints.
    std::string packed;
    const size_t row = (size_t(samples->width) + 7) / 8;
    packed.assign(row * samples->height, '\xff');
    for (uint32_t y = 0; y < samples->height; ++y)
      for (uint32_t x = 0; x < samples->width; ++x) {
        const uint8_t v = uint8_t(data[(size_t(y) * samples->width + x) * size_t(samples->components)]);
        if (v >= 128) packed[y * row + x / 8] = char(uint8_t(packed[y * row + x / 8]) & ~(0x80u >> (x % 8)));
      }
    data = std::move(packed);
    bits = 1;
    dict.removeKey("/ColorSpace");
    dict.removeKey("/BitsPerComponent");
  } else {
    dict.replaceKey("/ColorSpace", OH::newName(samples->components == 1 ? "/DeviceGray" : "/DeviceRGB"));
    dict.replaceKey("/BitsPerComponent", OH::newInteger(8));
  }
  dict.replaceKey("/Width", OH::newInteger(samples->width));
  dict.replaceKey("/Height", OH::newInteger(samples->height));
  for (const char* key : {"/Decode", "/DecodeParms", "/SMaskInData"}) dict.removeKey(key);
  if (samples->alpha && !stencil && !dict.getKey("/SMask").isStream()) {
    OH mask = stream.getOwningQPDF()->newStream();
    mask.replaceDict(OH::parse("<< /Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
    mask.getDict().replaceKey("/Width", OH::newInteger(samples->width));
    mask.getDict().replaceKey("/Height", OH::newInteger(samples->height));
    store_compressed(mask, *samples->alpha);
    dict.replaceKey("/SMask", mask);
  }
  return blank_samples(stream, std::move(data), bits, samples->width, samples->height,
                       sample_windows(m, samples->width, samples->height, rects));
}

}  // namespace

BlankOutcome blank_image_xobject(QPDF& doc, QPDFObjGen id, const Placement& m,
                                 const std::vector<Rectangle>& rects, uint8_t mask_depth) {
  OH obj = doc.getObject(id);
  if (!obj.isStream()) return BlankOutcome::Untouched;
  if (!placement_hit(m, rects)) return BlankOutcome::Untouched;
  OH dict = obj.getDict();
  auto width = dimension(dict, "/Width");
  auto height = dimension(dict, "/Height");
  if (!width || !height) {
    replace_with_placeholder(obj);
    return BlankOutcome::Replaced;
  }
  auto filters = filter_list(dict);
  if (!filters) {
    replace_with_placeholder(obj);
    return BlankOutcome::Replaced;
  }
  // Only the last filter may be an image codec; the lossless ones ahead of
  // it are undone first. Samples come back to blank_raw, JPEG data to
  // blank_jpeg; a codec with no decoder here leaves only the placeholder.
  const size_t lossless = !filters->empty() && is_image_codec(filters->back()) ? filters->size() - 1 : filters->size();
  for (size_t i = 0; i < lossless; ++i)
    if (is_image_codec((*filters)[i])) {
      replace_with_placeholder(obj);
      return BlankOutcome::Replaced;
    }
  if (lossless == filters->size()) {
    BlankOutcome r = blank_raw(obj, *width, *height, m, rects);
    if (r == BlankOutcome::Blanked) treat_masks(doc, obj.getDict(), m, rects, mask_depth);
    return r;
  }
  if (filters->back() == "/CCITTFaxDecode") {
    auto windows = sample_windows(m, *width, *height, rects);
    if (windows.empty()) return BlankOutcome::Untouched;
    auto fax = codec_input(obj, *filters, lossless);
    OH all_parms = dict.getKey("/DecodeParms");
    OH parms = all_parms.isArray() ? all_parms.getArrayItem(static_cast<int>(lossless)) : all_parms;
    BlankOutcome r = fax ? blank_ccitt(obj, *fax, parms, *width, *height, windows) : BlankOutcome::Replaced;
    if (!fax) replace_with_placeholder(obj);
    if (r == BlankOutcome::Blanked) treat_masks(doc, obj.getDict(), m, rects, mask_depth);
    return r;
  }
  if (filters->back() == "/JPXDecode" || filters->back() == "/JBIG2Decode") {
    BlankOutcome r = blank_engine_decoded(obj, *width, *height, m, rects);
    if (r == BlankOutcome::Blanked) treat_masks(doc, obj.getDict(), m, rects, mask_depth);
    return r;
  }
  if (filters->back() != "/DCTDecode") {
    replace_with_placeholder(obj);
    return BlankOutcome::Replaced;
  }
  auto jpeg = codec_input(obj, *filters, lossless);
  if (!jpeg) {
    replace_with_placeholder(obj);
    return BlankOutcome::Replaced;
  }
  auto res = blank_jpeg(*jpeg, m, rects);
  if (!res.ok()) {
    replace_with_placeholder(obj);
    return BlankOutcome::Replaced;
  }
  if (!res->has_value()) return BlankOutcome::Untouched;
  BlankedJpeg& j = **res;
  dict.replaceKey("/Width", OH::newInteger(j.width));
  dict.replaceKey("/Height", OH::newInteger(j.height));
  // The samples are written back in the model they were stored in, so the
  // image's own colour space (an ICC profile, Lab, a spot colour) still
  // applies; only a JPEG that named none gets the device space it implies.
  if (!dict.hasKey("/ColorSpace"))
    dict.replaceKey("/ColorSpace", OH::newName(j.components == 4   ? "/DeviceCMYK"
                                               : j.components == 3 ? "/DeviceRGB"
                                                                   : "/DeviceGray"));
  dict.replaceKey("/BitsPerComponent", OH::newInteger(8));
  // The samples keep their meaning, so a /Decode that maps them (the
  // inverted CMYK of many producers) stays; the identity one goes.
  if (is_identity_decode(dict.getKey("/Decode"))) dict.removeKey("/Decode");
  dict.removeKey("/DecodeParms");
  obj.replaceStreamData(j.data, OH::newName("/DCTDecode"), OH::newNull());
  treat_masks(doc, dict, m, rects, mask_depth);
  return BlankOutcome::Blanked;
}

}  // namespace kavro_desktop_lib::pdf::annotations

/*
 * Rebuilds an inline picture as a stream object in three steps: the dictionary is copied key by
 * key with abbreviations expanded, a white space byte left at the end of raw samples is dropped,
 * and the bytes are stored still encoded under their filters. Filter and colour space values get
 * their own expansion, since the same short name can mean different things: /I is /Interpolate as
 * a key but /Indexed as a colour space.
 */
#include "src/pdf/images/inline_image.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;

const std::map<std::string, std::string>& key_names() {
  static const std::map<std::string, std::string> k = {
      {"/BPC", "/BitsPerComponent"}, {"/CS", "/ColorSpace"}, {"/D", "/Decode"},  {"/DP", "/DecodeParms"},
      {"/F", "/Filter"},             {"/H", "/Height"},      {"/IM", "/ImageMask"}, {"/I", "/Interpolate"},
      {"/W", "/Width"}};
  return k;
}

// Names missing from the table, full names among them, and objects that are not names come back
// unchanged.
OH full_name(OH name, const std::map<std::string, std::string>& names) {
  if (!name.isName()) return name;
  auto it = names.find(name.getName());
  return it == names.end() ? name : OH::newName(it->second);
}

// /Filter may be one name or an array of them; the array's order is kept because it is the order
// of decoding.
OH filter_names(OH f) {
  static const std::map<std::string, std::string> k = {
      {"/AHx", "/ASCIIHexDecode"}, {"/A85", "/ASCII85Decode"}, {"/LZW", "/LZWDecode"},  {"/Fl", "/FlateDecode"},
      {"/RL", "/RunLengthDecode"}, {"/CCF", "/CCITTFaxDecode"}, {"/DCT", "/DCTDecode"}};
  if (!f.isArray()) return full_name(f, k);
  OH out = OH::newArray();
  for (auto& e : f.getArrayAsVector()) out.appendItem(full_name(e, k));
  return out;
}

// Device names as abbreviated, the indexed space's base included; another
// name is a resource of the drawing content.
OH colour_space(OH cs, OH resources) {
  static const std::map<std::string, std::string> k = {
      {"/G", "/DeviceGray"}, {"/RGB", "/DeviceRGB"}, {"/CMYK", "/DeviceCMYK"}, {"/I", "/Indexed"}};
  if (cs.isName()) {
    OH expanded = full_name(cs, k);
    const std::string n = expanded.getName();
    // These names need no resource, so a /ColorSpace entry of the same name is not consulted.
    if (n == "/DeviceGray" || n == "/DeviceRGB" || n == "/DeviceCMYK" || n == "/Pattern") return expanded;
    OH defined = resources.isDictionary() ? resources.getKey("/ColorSpace") : OH::newNull();
    if (defined.isDictionary() && defined.hasKey(n)) return defined.getKey(n);
    return expanded;
  }
  if (cs.isArray() && cs.getArrayNItems() >= 2) {
    OH out = OH::newArray();
    std::vector<OH> items = cs.getArrayAsVector();
    out.appendItem(full_name(items[0], k));
    // The base goes through the same lookup, so [/I /RGB 255 table] becomes [/Indexed /DeviceRGB
    // 255 table], and a base named in the resources is replaced by its definition.
    out.appendItem(colour_space(items[1], resources));
    for (size_t i = 2; i < items.size(); ++i) out.appendItem(items[i]);
    return out;
  }
  return cs;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

}  // namespace

std::optional<OH> inline_image_object(QPDF& doc, const Operation& bi, OH resources) {
  if (bi.operands.size() < 2) return std::nullopt;
  OH written = bi.operands[0], bytes = bi.operands[1];  // qpdf's accessors are not const
  if (!written.isDictionary() || !bytes.isInlineImage()) return std::nullopt;
  OH dict = OH::newDictionary();
  dict.replaceKey("/Type", OH::newName("/XObject"));
  dict.replaceKey("/Subtype", OH::newName("/Image"));
  for (const auto& key : written.getKeys()) {
    auto it = key_names().find(key);
    const std::string full = it == key_names().end() ? key : it->second;
    // The length is not copied: qpdf sets it from the data stored below, which may be a byte
    // shorter.
    if (full == "/Length" || full == "/L") continue;
    OH value = written.getKey(key);
    if (full == "/Filter") value = filter_names(value);
    if (full == "/ColorSpace") value = colour_space(value, resources);
    dict.replaceKey(full, value);
  }
  std::string data = bytes.getInlineImageValue();
  // The white space before EI belongs to the syntax, not to the samples:
  // unfiltered samples lose it when they are one byte longer than a layout
  // of one to four components needs.
  OH w = dict.getKey("/Width"), h = dict.getKey("/Height"), bpc = dict.getKey("/BitsPerComponent");
  OH im = dict.getKey("/ImageMask");
  if (!dict.hasKey("/Filter") && !data.empty() && is_space(data.back()) && w.isInteger() && h.isInteger()) {
    // An image mask has one bit a sample whatever /BitsPerComponent says; without that key 8 is
    // assumed.
    const uint64_t bits = im.isBool() && im.getBoolValue() ? 1 : bpc.isInteger() ? static_cast<uint64_t>(bpc.getIntValue()) : 8;
    // Negative sizes become 0, as the cast would otherwise turn them into huge values.
    const uint64_t width = static_cast<uint64_t>(std::max<long long>(0, w.getIntValue()));
    const uint64_t height = static_cast<uint64_t>(std::max<long long>(0, h.getIntValue()));
    // Rows are padded to whole bytes. A 10 × 2 mask needs (10 + 7) / 8 = 2 bytes a row, 4 in all,
    // so 5 bytes ending in white space lose the last one.
    for (uint64_t k = 1; k <= 4; ++k)
      if (((width * k * bits + 7) / 8) * height == data.size() - 1) {
        data.pop_back();
        break;
      }
  }
  OH stream = doc.newStream(data);
  OH filter = dict.getKey("/Filter"), parms = dict.getKey("/DecodeParms");
  stream.replaceDict(dict);
  // The filter and its parameters are read from the expanded dictionary and passed along, because
  // the data is still encoded.
  stream.replaceStreamData(data, filter, parms);
  return stream;
}

}  // namespace kavro_desktop_lib::pdf::annotations

// Writes the seed corpus of every fuzz target into OUT/<target>/: small
// documents, signatures, identities and argument texts made here with the
// tests' fixture builders (nothing downloaded). Run by scripts/test and
// scripts/fuzz before a target runs.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include <nlohmann/json.hpp>

#include "src/cms/identity.h"
#include "src/cms/signed_data.h"
#include "src/command_surface.h"
#include "tests/fuzz/fuzz_corpus.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pdf_fixtures.h"
#include "tests/sign_fixtures.h"
#include "tests/text_fixtures.h"

namespace fs = std::filesystem;
namespace cms = kavro_desktop_lib::cms;
namespace commands = kavro_desktop_lib::commands;
using nlohmann::json;

namespace {

// Set by main before any seed function runs; seed() builds its paths from it.
fs::path g_out;

// Stores one input as OUT/target/name. Names must differ within a target, since equal ones would
// share a file. The bytes may hold NULs, because the view carries its own length.
void seed(const std::string& target, const std::string& name, std::string_view bytes) {
  fs::create_directories(g_out / target);
  kavro_test::write_bytes((g_out / target / name).string(), std::string(bytes));
}

// High byte first, the order in which Input::u16 reads them: 800 becomes 03 20. Only values up to
// 65535 survive the trip.
std::string u16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
// The two bytes Input::coordinate reads back as `points` (quarter points).
std::string coordinate(double points) { return u16(static_cast<unsigned>((points + 100) * 4)); }

// compressBound gives room for the worst case; compress2 then sets cap to the length really used,
// and the string is cut to it.
std::string deflate(std::string_view data) {
  uLongf cap = compressBound(static_cast<uLong>(data.size()));
  std::string z(cap, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 9);
  z.resize(cap);
  return z;
}

// Two digits a byte, then the end marker the filter expects: the byte 80 becomes "80>".
std::string ascii_hex(std::string_view data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) out += {digits[c >> 4], digits[c & 15]};
  return out + ">";
}

// Each four bytes are read as one big-endian number and written as five base-85 digits counted
// from '!'. Four bytes of 80 give 2155905152, with digits 41, 25, 45, 15 and 2, so the text is
// "J:N0#".
std::string ascii85(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 4) {
    uint32_t v = 0;
    size_t n = std::min<size_t>(4, data.size() - i);
    for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0);
    // 'z' stands for four zero bytes, so a shorter last group of zeros has to be written out as
    // digits.
    if (v == 0 && n == 4) {
      out += 'z';
      continue;
    }
    char group[5];
    // The remainders come out lowest digit first, so the group is filled from its end.
    for (int k = 4; k >= 0; --k) group[k] = static_cast<char>('!' + v % 85), v /= 85;
    // A last group of n bytes, padded with zeros above, is written as n + 1 digits; the decoder
    // tells n from that count. One leftover byte takes two characters.
    out.append(group, n + 1);
  }
  return out + "~>";
}

// Writes literal runs only and never a repeat. The length byte is the count less one, so 128 bytes
// get 127; the byte 128 itself ends the data. Sixty-four gray bytes become 63, the 64 bytes and
// 128, which makes 66 bytes.
std::string run_length(std::string_view data) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += 128) {
    size_t n = std::min<size_t>(128, data.size() - i);
    out += static_cast<char>(n - 1);
    out += data.substr(i, n);
  }
  return out + '\x80';
}

// --- CMS and PKCS#12 ------------------------------------------------------

void cms_and_pkcs12_seeds() {
  // The name becomes the seed's file name and also selects the legacy file below, so renaming
  // "rsa" would drop that seed.
  const std::vector<std::pair<std::string, const sign_test::Identity*>> ids = {
      {"rsa", &sign_test::rsa()}, {"pss", &sign_test::pss()}, {"p256", &sign_test::p256()}, {"p384", &sign_test::p384()}};
  for (const auto& [name, id] : ids) {
    std::string p12 = sign_test::read(id->p12);
    seed("pkcs12", name + ".p12", p12);
    if (name == "rsa") seed("pkcs12", name + "-legacy.p12", sign_test::read(id->p12_legacy));
    auto identity = cms::SigningIdentity::from_pkcs12(p12, kavro_fuzz::kPkcs12Password);
    // A fixture that does not read or sign throws up to main, so the writer fails visibly instead
    // of leaving a target without its seeds.
    if (!identity.ok()) throw std::runtime_error("identity " + name + ": " + identity.error().display());
    auto signature = cms::sign_detached(*identity, kavro_fuzz::kSignedContent, std::chrono::system_clock::now());
    if (!signature.ok()) throw std::runtime_error("signature " + name);
    seed("cms", name + ".p7s", *signature);
    seed("cms", name + ".cer", id->der);
  }
  // Written by another signer: OpenSSL's streaming form uses indefinite
  // lengths (BER), as NSS does.
  const auto& rsa = sign_test::rsa();
  std::string content = sign_test::dir() + "/fuzz-content.txt";
  sign_test::write(content, std::string(kavro_fuzz::kSignedContent));
  for (const auto& [name, flags] : std::vector<std::pair<std::string, std::string>>{
           {"openssl-ber.p7s", "-stream -outform DER"}, {"openssl-sha1.p7s", "-md sha1 -outform DER"},
           {"openssl-chain.p7s", "-certfile " + sign_test::ca().cert_pem + " -outform DER"}}) {
    std::string out = sign_test::dir() + "/" + name;
    // Without -binary, openssl would turn the content's line ending into CRLF before hashing, and
    // the signature would no longer match kSignedContent. As -nodetach is not given, the signature
    // stays detached, which is what the cms target verifies.
    if (sign_test::run("openssl cms -sign -binary -in " + content + " -signer " + rsa.cert_pem + " -inkey " +
                       rsa.key_pem + " " + flags + " -out " + out) != 0)
      throw std::runtime_error("openssl cms " + name);
    seed("cms", name, sign_test::read(out));
  }
  // Bags in the clear, so mutations reach the bag reader past the MAC.
  for (const auto& [name, flags] : std::vector<std::pair<std::string, std::string>>{
           {"nomac.p12", "-nomac"}, {"plain.p12", "-nomac -keypbe NONE -certpbe NONE"},
           {"chain.p12", "-certfile " + sign_test::ca().cert_pem + " -keypbe NONE -certpbe NONE -nomac"}}) {
    std::string out = sign_test::dir() + "/" + name;
    // openssl would prompt for an export password if -passout were left out, even where nothing is
    // encrypted. The password goes into the command line unquoted, so it must hold no spaces or
    // shell characters.
    if (sign_test::run("openssl pkcs12 -export -inkey " + rsa.key_pem + " -in " + rsa.cert_pem + " " + flags +
                       " -passout pass:" + kavro_fuzz::kPkcs12Password + " -out " + out + " 2>/dev/null") != 0)
      throw std::runtime_error("openssl pkcs12 " + name);
    seed("pkcs12", name, sign_test::read(out));
  }
}

// --- content streams --------------------------------------------------------

const std::vector<std::pair<std::string, std::string>>& contents() {
  // Shared by two targets: content_stream gets these texts as they are, text_removal gets them
  // behind its parameters. Some are ordinary page content, others carry operators that do not
  // belong there, such as "obj" or "pop".
  static const std::vector<std::pair<std::string, std::string>> c = {
      {"text", "BT /F1 12 Tf 72 700 Td (Hello world) Tj 0 -14 Td [(Ke) -120 (rned) 50 (text)] TJ ET"},
      {"state", "q 1 0 0 1 10 20 cm BT /F1 10 Tf 2 Tc 3 Tw 90 Tz 12 TL 1 Ts 1 0 0 1 100 600 Tm (a) Tj T* (b) ' "
                "1 2 (c) \" 5 -5 TD (d) Tj ET Q"},
      {"cid", "BT /F2 14 Tf 50 500 Td <00010002000A> Tj [<0001> -300 <000B>] TJ ET"},
      {"paths", "0.5 g 1 0 0 RG 2 w 10 10 m 100 100 l 50 0 100 0 100 50 c h S 20 20 200 100 re f* W n"},
      {"strings", "BT /F1 9 Tf (esc \\( \\) \\\\ \\n \\101 \\\r\n end) Tj <48656c6c6f> Tj (nested (paren) ok) Tj ET"},
      {"marked", "/Artifact << /Type /Pagination /MCID 3 >> BDC BT /F1 8 Tf 300 20 Td (1) Tj ET EMC /P BMC EMC"},
      {"inline", "q 10 0 0 10 50 50 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\xff\xff\x00 EI Q"},
      {"form", "q 1 0 0 1 0 0 cm /Fm1 Do Q BT /F1 12 Tf 20 35 Td (after form) Tj ET"},
      {"numbers", "BT /F1 -12.5 Tf .5 -.25 Td 1e2 Tc 0.0001 Tw 3.4028235e38 Tz (x) Tj ET 4 0 obj"},
      {"arrays", "[1 [2 3] << /A [4] /B << /C (d) >> >>] pop /Name#20with#23hash sh true false null d0"},
  };
  return c;
}

void content_seeds() {
  for (const auto& [name, bytes] : contents()) {
    // This target takes no parameters, so the content starts at the first byte.
    seed("content_stream", name, bytes);
    // Text removal: one rectangle over the text, two, and none.
    seed("text_removal", name + "-1", std::string(1, 2) + coordinate(60) + coordinate(680) + coordinate(200) +
                                          coordinate(720) + bytes);
    // Flag byte 3 is bit 0, baseline mode, plus a count of one in bits 1 and 2. The rectangle
    // spans 612 by 792 points from the origin.
    seed("text_removal", name + "-baseline", std::string(1, 3) + coordinate(0) + coordinate(0) + coordinate(612) +
                                                 coordinate(792) + bytes);
    // Flag byte 4 puts a count of two in bits 1 and 2, so eight coordinates follow. The first
    // rectangle, x 15 to 80 and y 25 to 60, holds the start of the "form" text at 20, 35.
    seed("text_removal", name + "-2", std::string(1, 4) + coordinate(15) + coordinate(25) + coordinate(80) +
                                          coordinate(60) + coordinate(90) + coordinate(590) + coordinate(130) +
                                          coordinate(620) + bytes);
    // With a count of zero no coordinates are read, and the content starts at the second byte.
    seed("text_removal", name + "-0", std::string(1, 0) + bytes);
  }
}

// --- image blanking -----------------------------------------------------------

void image_seeds() {
  // Writes the 28 bytes the image_blank target reads before the payload, in the same order: 8 for
  // the choices, sizes and flags, then ten coordinates of two bytes. filter, bits and space are
  // indexes into the tables of fuzz_corpus.h, not values: bits 3 means 8 bits per component.
  auto header = [](size_t filter, unsigned w, unsigned h, size_t bits, size_t space, uint8_t flags) {
    std::string s(1, static_cast<char>(filter));
    s += u16(w) + u16(h);
    s += static_cast<char>(bits);
    s += static_cast<char>(space);
    s += static_cast<char>(flags);
    // The image's unit square on 100 x 100 points at (50, 50); the
    // rectangle covers its middle.
    for (double v : {100.0, 0.0, 0.0, 100.0, 50.0, 50.0}) s += coordinate(v);
    // 75 is stored as (75 + 100) * 4 = 700 and read back as 700 / 4 - 100. The image spans 50 to
    // 150, so 75 to 125 is its middle half in both directions.
    for (double v : {75.0, 75.0, 125.0, 125.0}) s += coordinate(v);
    return s;
  };
  // Sized for 8 x 8 pixels: 64 gray samples, 192 RGB bytes, and 8 bytes at one bit per pixel.
  std::string gray(8 * 8, '\x80'), rgb(8 * 8 * 3, '\x40'), mono(8, '\x55');
  seed("image_blank", "raw-gray", header(0, 8, 8, 3, 0, 0) + gray);
  seed("image_blank", "raw-rgb", header(0, 8, 8, 3, 1, 4) + rgb);
  // Space 4 is the empty entry, which makes the target build an /ImageMask; the bits index is then
  // read but not used.
  seed("image_blank", "raw-mask", header(0, 8, 8, 0, 4, 0) + mono);
  // The same 64 bytes fit because 4 pixels of 16 bits make an 8-byte row, and there are 8 rows.
  seed("image_blank", "raw-16bit", header(0, 4, 8, 4, 0, 0) + gray);
  // Flag 2 adds a soft mask over the same bytes without a filter. The 64 equal samples deflate to
  // far fewer bytes, so the mask holds less data than its 8 x 8 size calls for.
  seed("image_blank", "flate-gray", header(1, 8, 8, 3, 0, 2) + deflate(gray));
  seed("image_blank", "flate-indexed", header(1, 8, 8, 0, 3, 0) + deflate(mono));
  std::string png_rows;  // predictor 15: a filter byte before each row
  // Filter byte 2 is PNG's Up, which adds the row above to each byte. The rows therefore decode to
  // 10, 20 and so on up to 80 (hex).
  for (int y = 0; y < 8; ++y) png_rows += std::string(1, '\x02') + std::string(8, '\x10');
  seed("image_blank", "flate-predictor", header(1, 8, 8, 3, 0, 1) + deflate(png_rows));
  seed("image_blank", "lzw", header(2, 8, 8, 3, 0, 0) + std::string("\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01", 9));
  seed("image_blank", "ascii85", header(3, 8, 8, 3, 0, 0) + ascii85(gray));
  seed("image_blank", "dct-rgb", header(4, 16, 12, 3, 1, 2) + kavro_test::make_jpeg(16, 12));
  seed("image_blank", "hex", header(5, 8, 8, 3, 0, 0) + ascii_hex(gray));
  seed("image_blank", "runlength", header(6, 8, 8, 3, 0, 0) + run_length(gray));
  // Filters are undone in the order listed, ASCII85 first, so the data is deflated first and put
  // into ASCII85 last. 8 * 8 * 4 bytes is one CMYK image.
  seed("image_blank", "a85-flate", header(7, 8, 8, 3, 2, 0) + ascii85(deflate(std::string(8 * 8 * 4, '\x20'))));
  // The length is passed because the literal begins with NUL bytes and would otherwise be taken as
  // empty.
  seed("image_blank", "jpx", header(8, 8, 8, 3, 1, 0) + std::string("\x00\x00\x00\x0cjP  \r\n\x87\n", 12));
  // Width 0 is read as 4294967295, so two rows claim 8589934590 bytes, more than 32 bits can
  // count, while only 64 are there.
  seed("image_blank", "huge", header(0, 0, 2, 3, 0, 0) + gray);
}

// --- pictures from outside ------------------------------------------------------

void picture_seeds() {
  const std::string cut = kavro_test::truncated_radiance();
  seed("outside_picture", "radiance-cut-in-a-run", cut);
  // Where this cut falls depends on the last six bytes truncated_radiance() writes; a change to
  // that fixture moves it.
  seed("outside_picture", "radiance-cut-at-a-row", cut.substr(0, cut.size() - 6));
  // Radiance run-length rows need a width of at least 8, so a 4-pixel row is read as plain pixels
  // of four bytes, 64 in all.
  std::string flat = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4 +X 4\n" + std::string(4 * 4 * 4, '\x80');
  seed("outside_picture", "radiance-flat", flat);
  seed("outside_picture", "jpeg", kavro_test::make_jpeg(16, 12));
  seed("outside_picture", "jpeg-cut", kavro_test::make_jpeg(16, 12).substr(0, 200));
  // QOI sizes are 32-bit big-endian, so each is made of two u16 halves. The braces give the two
  // bytes 4 and 0 (channels, colour space); parentheses would give four NULs.
  std::string qoi = std::string("qoif") + u16(0) + u16(4) + u16(0) + u16(4) + std::string{4, 0};
  // The byte fe starts a pixel with its red, green and blue written out. Sixteen of them fill the
  // 4 x 4 image, and seven zeros and a one close the stream.
  for (int i = 0; i < 16; ++i) qoi += std::string{'\xfe', 10, 20, 30};
  seed("outside_picture", "qoi", qoi + std::string(7, '\0') + '\1');
}

// --- argument texts -------------------------------------------------------------

json sample_record(const std::string& record) {
  // Keyed by the record name in the command's declaration. A name without a branch gets an empty
  // object, which gives the fuzzer little to start from, so new records belong here.
  if (record == "RenderOptions") return {{"scale", 1.5}};
  // One area is an object and the other a bare array of values in the same field order, with null
  // for the label, so both spellings are seeded.
  if (record == "RedactionAreaList")
    return json::array({{{"page", 0}, {"x", 10}, {"y", 20}, {"width", 100}, {"height", 50}, {"color", "#000000"},
                         {"label", "Omissis"}},
                        json::array({1, 0.5, 0.5, 10, 10, "#ff0000", nullptr})});
  if (record == "TextEditPayloadList")
    return json::array({{{"x", 72}, {"y", 700}, {"width", 100}, {"height", 14}, {"original_text", "Hello"},
                         {"new_text", "Ciao"}, {"font_size", 12}, {"color", "#112233"}}});
  if (record == "BatchParams") return {{"degrees", 90}, {"font_size", 30}, {"opacity", 0.4}, {"text", "BOZZA"}};
  // Three annotation types, each with the fields particular to it: points for ink, font settings
  // for text, end points and fill for the arrow. The colours come in three-digit and six-digit
  // form.
  if (record == "FlattenAnnotationList")
    return json::array(
        {{{"type", "ink"}, {"page_index", 0}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"color", "#00ff00"},
          {"opacity", 0.5}, {"stroke_width", 2}, {"points", json::array({json::array({1, 2}), json::array({3, 4})})}},
         {{"type", "text"}, {"page_index", 0}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"color", "#000"},
          {"text", "nota"}, {"font_size", 11}, {"font_family", "Helvetica"}, {"bold", true}, {"italic", false}},
         {{"type", "arrow"}, {"page_index", 1}, {"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"color", "#abc"},
          {"start_point", json::array({0, 0})}, {"end_point", json::array({9, 9})}, {"fill", "#fff"},
          {"fill_opacity", 0.2}, {"stroke_opacity", 1}}});
  return json::object();
}

// Picks a value by declared type alone, so every text argument gets the same path whether or not
// it means a file. The json_args target only decodes its arguments and runs no command.
json sample_value(const commands::ArgDecl& arg) {
  using T = commands::ArgType;
  switch (arg.type) {
    case T::Text: case T::OptText: case T::Secret: return "/tmp/kavro-fuzz/doc.pdf";
    case T::U16: return 90;
    case T::U32: case T::OptU32: return 3;
    case T::F32: case T::OptF32: case T::F64: return 12.5;
    case T::Opacity: return 0.5;
    case T::OptBool: return true;
    case T::TextList: return json::array({"a.pdf", "b.pdf"});
    case T::U32List: case T::OptU32List: return json::array({2, 0, 1});
    case T::Any: return {{"degrees", 90}};
    case T::Record: return sample_record(arg.record);
  }
  // There is no default case, so compilers that check enum switches can report a new type; until
  // it has a case, its arguments are seeded as null.
  return nullptr;
}

void argument_seeds() {
  const auto names = commands::registered_commands();
  for (size_t i = 0; i < names.size(); ++i) {
    const commands::CommandEntry* entry = commands::find_entry(names[i]);
    json args = json::object();
    for (const auto& a : entry->args) args[a.key] = sample_value(a);
    // The target looks the command up by this byte in registered_commands(), so i must be the
    // position in that same list. One byte reaches 256 commands, and a change in the list's order
    // calls for new seeds.
    seed("json_args", names[i], std::string(1, static_cast<char>(i)) + args.dump());
  }
  // Arguments nested past the limit, and at it.
  const size_t open_pdf = static_cast<size_t>(std::find(names.begin(), names.end(), "open_pdf") - names.begin());
  // The enclosing object adds a level to the arrays: 63 of them make a text 64 levels deep, 64
  // make 65.
  for (int levels : {63, 64, 2000}) {
    std::string deep = "\"/a.pdf\"";
    for (int k = 0; k < levels; ++k) deep = "[" + deep + "]";
    seed("json_args", "nested-" + std::to_string(levels), std::string(1, static_cast<char>(open_pdf)) + "{\"path\":" + deep + "}");
  }
  // These have no command byte, because the target parses the whole input as JSON. On its page of
  // 200 by 100, scale 2.5 gives 125000 pixels, which it renders if the limits allow, while scale 4
  // gives 320000, past the 250000 where it stops after the size check.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"object", R"({"scale":1})"}, {"array", "[2.5]"}, {"small", R"({"scale":0.01})"},
           {"huge", R"({"scale":1e30})"}, {"negative", "[-1]"}, {"extra", R"({"scale":3,"dpi":300})"},
           {"integer", R"({"scale":4})"}, {"limit", R"({"scale":50})"}})
    seed("render_options", name, text);
}

// --- whole documents --------------------------------------------------------------

void document_seeds() {
  kavro_test::TempDir tmp;
  // Holds names and paths, not contents, so the files must stay in place until the last loop reads
  // them.
  std::vector<std::pair<std::string, std::string>> docs;
  auto add = [&](const std::string& name, const kavro_test::PdfShape& shape) {
    std::string path = tmp.file(name + ".pdf");
    kavro_test::write_pdf(path, shape);
    docs.emplace_back(name, path);
  };
  // Must be added first: docs[0] is the document signed below.
  add("plain", {});
  kavro_test::PdfShape rich;
  rich.pages = 2;
  rich.images = true;
  rich.form_field = true;
  rich.title = "Prova";
  rich.outline = {{"Uno", 0, "", {{"Due", 1, "", {}}}}};
  rich.image_width = 16;
  rich.image_height = 12;
  add("rich", rich);
  kavro_test::PdfShape compact;
  compact.object_streams = true;
  compact.inherit = true;
  compact.page_rotate = {90};
  add("compact", compact);
  docs.emplace_back("text", kavro_test::text_pdf(tmp.file("text.pdf"), 1));
  // A signed document: verification and the incremental update read it.
  std::string signed_path = tmp.file("signed.pdf");
  // Signs through the application's own command and writes to a separate file, so the unsigned
  // document remains a seed too.
  auto answer = kavro_test::invoke(
      "sign_pdf_x509", {{"path", docs[0].second}, {"outputPath", signed_path},
                        {"certificatePath", sign_test::rsa().p12}, {"certificatePassword", sign_test::kPassword},
                        {"reason", "prova"}, {"location", nullptr}, {"sigPage", 0}, {"sigX", 50}, {"sigY", 50},
                        {"sigWidth", 150}, {"sigHeight", 50}});
  if (!answer.ok) throw std::runtime_error("signing the seed: " + answer.value.dump());
  docs.emplace_back("signed", signed_path);
  // An outline item whose /Prev names an object past the largest number qpdf
  // can make: a watermark of it throws from qpdf.
  docs.emplace_back("outline-far-prev", tmp.file("far-prev.pdf"));
  kavro_test::write_bytes(docs.back().second, kavro_test::outline_pdf("2147483647 0 R"));
  // Pairs every command with every document: 17 commands and 6 documents make 102 files. The first
  // byte is the command's index, below 17, so the target's remainder leaves it as it is.
  for (size_t c = 0; c < kavro_fuzz::kPdfCommands.size(); ++c)
    for (const auto& [name, path] : docs)
      seed("pdf_command", std::string(kavro_fuzz::kPdfCommands[c]) + "-" + name,
           std::string(1, static_cast<char>(c)) + kavro_test::read_bytes(path));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 that making a seed failed, and 0 that all were written.
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds OUT_DIR\n";
    return 2;
  }
  g_out = argv[1];
  try {
    kavro_fuzz::use_source_pdfium();
    cms_and_pkcs12_seeds();
    content_seeds();
    image_seeds();
    picture_seeds();
    argument_seeds();
    document_seeds();
  } catch (const std::exception& e) {
    // Seeds written before the failure stay in OUT_DIR, so only the exit status tells a partial
    // corpus from a full one.
    std::cerr << "fuzz_seeds: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

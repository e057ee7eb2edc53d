// What the fuzz targets and the seed writer (seeds.cpp) agree on: the fixed
// texts the seeds were made with and the layout of the inputs that carry
// parameters before their payload.
#pragma once

#include <array>
#include <string_view>

namespace kavro_fuzz {

// The content every CMS seed signs (detached).
inline constexpr std::string_view kSignedContent = "Kavro fuzz content\n";
// The password of every PKCS#12 seed (the signing fixtures' own).
inline constexpr const char* kPkcs12Password = "prova-Password1";

// text_removal input: one flag byte (bit 0: baseline mode; bits 1-2: the
// number of rectangles, 0-3), four coordinates (Input::coordinate, two bytes
// each) per rectangle, then the page's content bytes.
//
// image_blank input: the filter (index into kImageFilters), width and height
// (two bytes each; 0 means 2^32 - 1), the bits per component (index into
// kImageBits), the colour space (index into kImageSpaces), a flag byte
// (bit 0: a Flate predictor in /DecodeParms, bit 1: a soft mask over the
// same bytes, bit 2: /Decode), the placement's six numbers and one
// rectangle (coordinates), then the stream's bytes as stored.
inline constexpr std::array<std::string_view, 9> kImageFilters = {
    "", "/FlateDecode", "/LZWDecode", "/ASCII85Decode", "/DCTDecode", "/ASCIIHexDecode",
    "/RunLengthDecode", "[/ASCII85Decode /FlateDecode]", "/JPXDecode"};
inline constexpr std::array<int, 6> kImageBits = {1, 2, 4, 8, 16, 3};
inline constexpr std::array<std::string_view, 5> kImageSpaces = {
    "/DeviceGray", "/DeviceRGB", "/DeviceCMYK", "[/Indexed /DeviceRGB 1 <000000ffffff>]", ""};

// pdf_command input: one byte choosing the command (index into
// kPdfCommands), then the file's bytes.
// batch_process watermarks the file together with a sound one.
inline constexpr std::array<std::string_view, 17> kPdfCommands = {
    "open_pdf",          "get_page_dimensions", "render_page",    "extract_page_text",
    "get_text_blocks",   "search_pdf",          "apply_redactions", "compress_pdf",
    "delete_page",       "rotate_all_pages",    "verify_pdf_signature", "apply_text_edits",
    "flatten_annotations", "add_watermark",     "get_bookmarks",  "sign_pdf_x509",
    "batch_process"};

}  // namespace kavro_fuzz

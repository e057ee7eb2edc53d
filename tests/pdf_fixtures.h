// The one fixture builder all tests share: small PDFs written into a private
// temporary folder with qpdf's API (and qpdf's command line for encryption),
// plus helpers to run the independent checkers (qpdf --check, pdfinfo,
// pdftotext, pdftoppm) and to reach the real PDFium library.
//
// Every text page draws, in Helvetica:
//   "Kavro page N"      at (72, 720) user space, 24 pt  (N = 1-based page number)
//   "alpha beta gamma"  at (72, 680) user space, 12 pt
// and a filled blue rectangle 72 500 200 100 (rgb 0.2 0.4 0.8), offset by the
// media box origin. Positions are in the page's user space before /Rotate.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/system_services.h"
#include "src/util/app_handle.h"
#include "src/util/fs_util.h"
#include "tests/fake_system.h"

namespace kavro_test {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// A scratch folder (canonical path) under the application's temporary folder,
// removed with its contents. Header-only, so the platform tests share it.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    dir = std::filesystem::path(kavro_desktop_lib::fs_util::temp_dir()) /
          ("kavro-pt-" + kavro_desktop_lib::fs_util::random_hex(6));
    std::filesystem::create_directories(dir);
    dir = std::filesystem::canonical(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path(const std::string& rel) const { return (dir / rel).string(); }
  std::string file(const std::string& rel, const std::string& bytes = "%PDF-1.4\n") const {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
    return path(rel);
  }
};

// An application that records the events and focus requests it receives.
struct RecordingApp : kavro_desktop_lib::AppHandle {
  std::mutex mutex;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  int focused = 0;
  void emit(const std::string& e, const nlohmann::json& p) override {
    std::lock_guard lock(mutex);
    events.emplace_back(e, p);
  }
  void focus_main_window() override {
    std::lock_guard lock(mutex);
    ++focused;
  }
};

struct OutlineItem {
  std::string title;
  int page = -1;                // 0-based destination page; -1: no destination
  std::string named_dest;       // a named destination (may be missing from the document)
  std::vector<OutlineItem> children;
};

// What write_pdf builds. Defaults: one US-Letter text page, streams compressed.
struct PdfShape {
  int pages = 1;
  double width = 612, height = 792;
  double origin_x = 0, origin_y = 0;            // /MediaBox lower-left corner
  std::vector<double> page_rotate;              // /Rotate per page (integers unless fractional); empty: none
  std::optional<double> root_rotate;            // /Rotate on the /Pages root, inherited
  bool rotate_as_real = false;                  // write /Rotate values as reals (90.0)
  bool rotate_indirect = false;                 // write /Rotate values as indirect objects
  std::optional<std::array<double, 4>> crop_box;  // /CropBox (llx lly urx ury) on every page
  bool indirect_boxes = false;                  // /MediaBox and /CropBox as indirect objects
  bool inherit = false;  // /MediaBox, /Resources on the /Pages root; pages under an intermediate node
  bool images = false;   // page 1 also draws a JPEG (DCTDecode) and a Flate image
  bool images_every_page = false;  // with `images`: every page draws them
  int image_width = 64, image_height = 48;
  // Page 1 carries an AcroForm text field (a widget at 72 100 272 140 whose
  // appearance is a green box) so the form-drawing path runs.
  bool form_field = false;
  std::string field_name = "name", field_value = "Kavro";
  // /PageLabels: roman numerals (i) on the first page, decimal from 1 after.
  bool page_labels = false;
  // An embedded file (name, bytes) in the /EmbeddedFiles name tree.
  std::optional<std::pair<std::string, std::string>> attachment;
  bool xmp = false;  // a /Metadata stream on the catalog
  std::optional<std::string> title, author, subject;
  std::vector<OutlineItem> outline;
  bool uncompressed_content = false;  // leave content streams without /Filter
  bool page_text = true;              // the heading "Kavro page N" and "alpha beta gamma" (and a blue box)
  std::string extra_content;          // appended to every page's content stream
  bool object_streams = false;        // qpdf object streams + cross-reference stream
  bool linearize = false;
};

// Writes the PDF; aborts the test binary on failure (fixtures must not fail).
void write_pdf(const std::string& path, const PdfShape& shape = {});
// A text PDF of `pages` pages at `path`; answers `path`.
std::string text_pdf(const std::string& path, int pages);

// qpdf --encrypt user owner 256 (AES-256); the user password is not empty.
void encrypt_pdf(const std::string& in, const std::string& out, const std::string& user_password = "user",
                 const std::string& owner_password = "owner");
// A copy of `in` whose cross-reference offsets all point to the wrong place
// (the table is still there); PDFium and qpdf's recovery rebuild it.
void damage_xref_offsets(const std::string& in, const std::string& out);
// A copy of a file written with PdfShape::object_streams whose startxref
// points nowhere: qpdf cannot load it even with recovery, PDFium rebuilds it.
void damage_beyond_qpdf(const std::string& in, const std::string& out);
// A copy of a file written with PdfShape::inherit whose intermediate /Pages
// node has its header "N 0 obj" made "N 0 xxx".
void damage_page_tree_node(const std::string& in, const std::string& out);
// A one-page document, written by hand with a cross-reference table that
// matches its bytes, whose three-item outline's second item points back
// (/Prev) at `prev` ("5 0 R" is its true sibling).
std::string outline_pdf(const std::string& prev);
// A file of `objects` (object 1 the catalog), numbered from 1, with a
// cross-reference table that matches its bytes; `trailer_extra` goes into
// the trailer beside /Size and /Root.
std::string hand_written_pdf(const std::vector<std::string>& objects, const std::string& trailer_extra = "");
// A document without pages: its catalog's /Pages is null (or missing), beside
// an empty form, a title and a stream of some 380 KB that nothing reaches.
std::string pageless_pdf(bool null_pages);
// A run-length encoded Radiance picture (64 x 64) cut inside a scanline's
// runs: stb_image reads zeros past the end, and a run of zero never advances.
std::string truncated_radiance();
// Writes arbitrary bytes.
void write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);

// `data` deflated (zlib), as /FlateDecode stores it.
std::string flate(const std::string& data);
// A baseline JPEG (RGB pattern, varied by `seed`) made with libjpeg.
std::string make_jpeg(int width, int height, int quality = 85, int seed = 0);

// An executable /bin/sh script at `path` running `body`; answers `path`.
std::string write_script(const std::string& path, const std::string& body);

// Runs a program (no shell) and captures its output.
struct CommandOutput {
  int exit_code = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};
CommandOutput run_command(const std::vector<std::string>& argv);

// qpdf --check passes with no errors or warnings.
bool qpdf_check_clean(const std::string& path, std::string* report = nullptr);
// pdfinfo's "Pages:" value, -1 when pdfinfo fails.
int pdfinfo_pages(const std::string& path);
// qpdf --show-npages (pdfinfo refuses documents without pages); -1 on failure.
int qpdf_page_count(const std::string& path);
// pdfinfo's "rot:" of each page.
std::vector<int> pdfinfo_rotations(const std::string& path);
// pdfinfo -f 1 -l N: the size of each page in points (as pdfinfo prints it, rotation applied).
std::vector<std::array<double, 2>> pdfinfo_page_sizes(const std::string& path);
// pdfinfo's "Title:" etc. ("" when absent).
std::string pdfinfo_field(const std::string& path, const std::string& field);
// pdftotext -layout of one 1-based page, or the whole document when page is 0.
std::string pdftotext(const std::string& path, int page = 0);

// An RGBA picture (for PNG decoding and pdftoppm comparisons).
struct Image {
  int width = 0, height = 0;
  int channels = 0;  // 3 (RGB) or 4 (RGBA)
  std::vector<uint8_t> pixels;
};
// Decodes a PNG (libpng); nullopt when it is not a valid PNG.
std::optional<Image> decode_png(const std::string& bytes);
struct PngHeader {
  uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0;  // 6 = RGBA
};
std::optional<PngHeader> png_header(const std::string& bytes);
// pdftoppm of one 0-based page at `dpi`, as RGB (cropped/rotated like the page shows).
std::optional<Image> pdftoppm_page(const std::string& pdf, int page_index, double dpi);
// Share of pixels (0..1) whose RGB channels differ by more than `tolerance`;
// 1 when the sizes differ by more than one pixel in either direction.
double pixel_difference(const Image& a, const Image& b, int tolerance = 40);

// The library in the source tree's resources/ folder (where scripts/setup
// puts it). ensure_pdfium_search_dirs() makes it the first search folder of
// the process-wide binding (call it before the first bindings::pdfium()).
std::string resource_dir();
void ensure_pdfium_search_dirs();

// The system services of the tests' dispatcher: the real CUPS client (the
// scheduler of $CUPS_SERVER), the scripted print dialog and the recording opener.
kavro_desktop_lib::SystemServices& test_system();
RecordingOpener& test_opener();
ScriptedPrintDialog& test_print_dialog();

// Runs one command through the dispatcher, as kavro-invoke does, and waits.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the result, or the error (KavroError object or surface string)
};
Answer invoke(const std::string& command, const nlohmann::json& args);
// The error's message (a KavroError's "message", or the surface's string).
std::string message_of(const Answer& a);
// Starts several invocations at once and waits for all their answers.
std::vector<Answer> invoke_concurrently(const std::vector<std::pair<std::string, nlohmann::json>>& calls);
// Starts the command and returns; `on_answer` is called with its answer, on
// the thread that ran it.
void invoke_with_answer(const std::string& command, const nlohmann::json& args, std::function<void(Answer)> on_answer);

// Names of files in the system temporary folder that start with `prefix`.
std::vector<std::string> temp_files_with_prefix(const std::string& prefix);

}  // namespace kavro_test

// Peak memory of the commands on large files and many photographs (run by
// hand: build/bench/bench_large_file_memory_bench [workdir] [other kavro-invoke]).
//
// The inputs are made here, in the work folder (the system temporary folder
// by default), and removed at the end: a PDF of some 700 MB (300 noise
// photographs of 2.3 MB each, through img2pdf), 30 copies of a 12-Mpixel
// noise PNG and 300 copies of a 5.6 MB noise JPEG (ImageMagick's convert).
// Each row runs one command through kavro-invoke and prints the largest
// resident set of any one process of the run (the command's own process;
// the engine helpers do no work of their size here) against its target:
// 0.5 x the file + 250 MB for the writers and the signature check, 700 MB
// for images to PDF; the same for the file signed (its check and a rotation
// appended as a revision). With another build's kavro-invoke, its figures
// follow.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_harness.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Case {
  std::string name, command;
  json args;
  double target_mb;
  std::string output;  // removed after each run
};

bool make(const std::vector<std::string>& argv) {
  bench::Run r = bench::run_process(argv);
  if (r.exit_code != 0) std::fprintf(stderr, "failed: %s\n", bench::command_line(argv).c_str());
  return r.exit_code == 0;
}

// `count` names of one picture (hard links: the job reads each as its own file).
std::vector<std::string> copies(const std::string& picture, const std::string& stem, const std::string& ext, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string name = stem + std::to_string(i) + ext;
    fs::remove(name);
    fs::create_hard_link(picture, name);
    out.push_back(name);
  }
  return out;
}

double mb(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  const std::string work = argc > 1 ? argv[1] : (fs::temp_directory_path() / "kavro-large-file-bench").string();
  fs::create_directories(work);
  std::vector<std::string> builds{std::string(KAVRO_BUILD_DIR) + "/kavro-invoke"};
  if (argc > 2) builds.push_back(argv[2]);

  const std::string photo = work + "/photo.jpg", png = work + "/photo.png", jpeg = work + "/camera.jpg";
  if (!make({"convert", "-size", "1330x1000", "xc:", "+noise", "Random", "-quality", "92", photo}) ||
      !make({"convert", "-size", "4000x3000", "xc:", "+noise", "Random", "-depth", "8", "png:" + png}) ||
      !make({"convert", "-size", "2400x1800", "xc:", "+noise", "Random", "-quality", "90", jpeg}))
    return 1;
  std::vector<std::string> img2pdf{"img2pdf", "-o", work + "/big.pdf"};
  for (const auto& p : copies(photo, work + "/page", ".jpg", 300)) img2pdf.push_back(p);
  if (!make(img2pdf)) return 1;
  const std::string big = work + "/big.pdf";
  const double file_mb = mb(fs::file_size(big));
  const double writer_target = 0.5 * file_mb + 250;

  std::vector<Case> cases = {
      {"rotate_all_pages to a new name", "rotate_all_pages",
       {{"path", big}, {"outputPath", work + "/out.pdf"}, {"degrees", 90}}, writer_target, work + "/out.pdf"},
      {"add_watermark to a new name", "add_watermark",
       {{"path", big}, {"outputPath", work + "/out.pdf"}, {"watermarkText", "BOZZA"}, {"fontSize", 48},
        {"opacity", 0.3}, {"rotation", 45}, {"color", "#cc0000"}, {"position", "center"}},
       writer_target, work + "/out.pdf"},
      {"verify_pdf_signature", "verify_pdf_signature", {{"path", big}}, writer_target, ""},
      // Over its own input the input is read whole first (the output
      // replaces it), then written as it goes: the file + 250 MB.
      {"rotate_all_pages over itself (a copy)", "rotate_all_pages",
       {{"path", work + "/copy.pdf"}, {"outputPath", work + "/copy.pdf"}, {"degrees", 90}}, file_mb + 250, ""},
  };
  const auto pngs = copies(png, work + "/png", ".png", 30);
  const auto jpegs = copies(jpeg, work + "/camera", ".jpg", 300);
  cases.push_back({"images_to_pdf 30 PNG 12 Mpixel (" + std::to_string(int(mb(fs::file_size(png)))) + " MB each)",
                   "images_to_pdf",
                   {{"imagePaths", pngs}, {"outputPath", work + "/images.pdf"}, {"paperSize", "a4"}, {"margin", 10}},
                   700, work + "/images.pdf"});
  cases.push_back({"images_to_pdf 300 JPEG (" + std::to_string(mb(fs::file_size(jpeg))).substr(0, 3) + " MB each)",
                   "images_to_pdf",
                   {{"imagePaths", jpegs}, {"outputPath", work + "/images.pdf"}, {"paperSize", "a4"}, {"margin", 10}},
                   700, work + "/images.pdf"});

  // The same file signed (openssl's identity; the signing itself is not a
  // row): the signature check hashes the signed ranges as it reads them,
  // and a rotation goes in as a revision after the file's bytes.
  const std::string p12 = work + "/s.p12", signed_pdf = work + "/signed.pdf";
  const std::string identity = "cd '" + work + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout s.key -out s.pem "
                               "-days 10 -subj '/CN=Bench Signer' >/dev/null 2>&1 && openssl pkcs12 -export -inkey s.key "
                               "-in s.pem -passout pass:bench -out s.p12 >/dev/null 2>&1";
  if (std::system(identity.c_str()) == 0 &&
      make({builds[0], "sign_pdf_x509",
            json{{"path", big}, {"outputPath", signed_pdf}, {"certificatePath", p12}, {"certificatePassword", "bench"},
                 {"reason", nullptr}, {"location", nullptr}, {"sigPage", 0}, {"sigX", 0.1}, {"sigY", 0.1},
                 {"sigWidth", 0.3}, {"sigHeight", 0.1}}
                .dump()})) {
    cases.push_back({"verify_pdf_signature of the signed file", "verify_pdf_signature", {{"path", signed_pdf}},
                     writer_target, ""});
    cases.push_back({"rotate_all_pages of the signed file (a revision)", "rotate_all_pages",
                     {{"path", signed_pdf}, {"outputPath", work + "/out.pdf"}, {"degrees", 90}}, writer_target,
                     work + "/out.pdf"});
  }

  std::printf("input PDF: %.0f MB (writers' target %.0f MB)\n", file_mb, writer_target);
  std::printf("%-44s %-10s %10s %10s %9s %s\n", "row", "build", "peak MB", "target MB", "wall s", "result");
  bool all_met = true;
  for (const auto& c : cases) {
    for (size_t b = 0; b < builds.size(); ++b) {
      fs::copy_file(big, work + "/copy.pdf", fs::copy_options::overwrite_existing);
      bench::Run r = bench::run_process({builds[b], c.command, c.args.dump()});
      const double peak = static_cast<double>(r.peak_kib) / 1024;
      const bool met = r.exit_code == 0 && peak <= c.target_mb;
      if (b == 0) all_met = all_met && met;
      std::printf("%-44s %-10s %10.0f %10.0f %9.1f %s\n", c.name.c_str(), b == 0 ? "ours" : "other", peak, c.target_mb,
                  r.wall, r.exit_code != 0 ? ("failed: " + r.out.substr(0, 120)).c_str() : met ? "met" : "MISSED");
      std::fflush(stdout);
      if (!c.output.empty()) fs::remove(c.output);
    }
  }
  fs::remove_all(work);
  return all_met ? 0 : 1;
}

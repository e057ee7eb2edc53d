// Batch benchmark (run by hand: build/bench/bench_batch_bench [workdir] [other kavro-invoke]).
//
// batch_process over 16 files through kavro-invoke (a whole process, the
// engine helpers' CPU included), each operation a row: this build against
// another build's kavro-invoke (give the one of the build to compare with,
// e.g. one that works through the files one after the other; without it the
// build is compared with itself). Both sides must write the same files.
// Prints wall and CPU medians with the load before and after each row.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_harness.h"
#include "tests/pdf_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::set<std::string> names_under(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavro_test;
  const std::string dir = argc > 1 ? argv[1] : (fs::temp_directory_path() / "kavro_batch_bench").string();
  const std::string ours = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  const std::string theirs = argc > 2 ? argv[2] : ours;
  fs::create_directories(dir);
  ensure_pdfium_search_dirs();
  constexpr int kFiles = 16;
  std::vector<std::string> files;
  PdfShape shape;
  shape.pages = 40;
  shape.images = true;
  shape.images_every_page = true;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(dir + "/doc" + std::to_string(i) + ".pdf");
    write_pdf(files.back(), shape);
  }
  std::vector<std::string> small;
  for (int i = 0; i < kFiles; ++i) small.push_back(text_pdf(dir + "/small" + std::to_string(i) + ".pdf", 4));

  struct Operation {
    const char* name;
    json params;
    const std::vector<std::string>& files;
  } operations[] = {{"rotate", {{"degrees", 90}}, files},
                    {"watermark", {{"text", "COPIA"}}, files},
                    {"compress", json::object(), files},
                    {"password", {{"user_password", "apri"}}, files},
                    {"export_images", {{"scale", 1}}, small}};
  std::printf("cores: %u; compared with: %s\n", std::thread::hardware_concurrency(), theirs.c_str());
  bench::print_header();
  for (const auto& op : operations) {
    auto side = [&](const std::string& label, const std::string& invoker, const std::string& out) {
      const json args = {{"files", op.files}, {"operation", op.name}, {"outputDir", out}, {"params", op.params}};
      return bench::Side{label, {invoker, "batch_process", args.dump()}, [out] { fs::remove_all(out); }};
    };
    bench::Row row;
    row.name = std::string("batch_process ") + op.name + " " + std::to_string(kFiles) + " files";
    row.ours = side("this build", ours, dir + "/out-ours");
    row.theirs = side("other build", theirs, dir + "/out-theirs");
    row.target = 0;
    row.check = [&] {
      return names_under(dir + "/out-ours") == names_under(dir + "/out-theirs") ? std::string() : std::string("other files");
    };
    bench::run_row(row);
  }
  return 0;
}

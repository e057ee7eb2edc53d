// Digest of a file's content, run by hand: build/bench/bench_digest_bench [size-MB]
// file_sha256 through kavro-invoke (a whole process, the shipped path)
// against coreutils' sha256sum on the same file of random bytes: wall and
// CPU time and peak memory of each (bench_harness.h). The file is read
// through a bounded buffer, so the peak stays flat whatever the size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/bench_harness.h"

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 256;
  const auto dir = std::filesystem::temp_directory_path() / ("kavro-digest-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "grande.pdf").string();
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    for (long m = 0; m < megabytes; ++m) {
      for (size_t i = 0; i < block.size(); i += 8) {
        const uint64_t v = random();
        std::memcpy(&block[i], &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string invoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  const std::string args = "{\"path\":\"" + file + "\"}";
  bench::Row row;
  row.name = "file_sha256 " + std::to_string(megabytes) + " MB";
  row.ours = {"kavro-invoke", {invoke, "file_sha256", args}};
  row.theirs = {"sha256sum", {"sha256sum", file}};
  // Within a fifth of the system's own tool, process start-up included.
  row.target = 0.8;
  row.check = [&] {
    const std::string ours = bench::run_process(row.ours.argv).out;
    const std::string theirs = bench::run_process(row.theirs.argv).out;
    return ours.size() >= 66 && ours.substr(1, 64) == theirs.substr(0, 64) ? std::string() : "digests differ: " + ours + " / " + theirs;
  };
  bench::print_header();
  const bool met = bench::run_row(row);
  std::filesystem::remove_all(dir);
  return met ? 0 : 1;
}

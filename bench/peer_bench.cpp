// Like-for-like benchmark against the tools users would otherwise pick, run
// by hand (not by CI):
//
//   build/bench/bench_peer_bench [--long] [--only NAME-PART]
//
// Every row runs kavro-invoke and the peer as whole processes (harness in
// bench_harness.h), checks that both wrote the same thing (page counts,
// pixels within a tolerance, words), and prints wall and CPU medians, peak
// memory, the ratios (peer / ours, > 1 is faster) and whether the targets
// are met, with the machine's load beside it. Both sides do the same work:
// the same output format, colour and resolution, and no optional pass that
// only the peer runs. --long adds the export of 1,000
// pages (the cost per page must stay flat).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bench/bench_harness.h"
#include "bench/groff_document.h"
#include "src/util/base64.h"
#include "tests/pdf_fixtures.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string kInvoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";

std::vector<std::string> invoke_argv(const std::string& command, const json& args) {
  return {kInvoke, command, args.dump()};
}

void fresh_dir(const std::string& d) {
  fs::remove_all(d);
  fs::create_directories(d);
}

// A typeset text document of about `pages` pages.
std::string groff_pdf(const std::string& dir, const std::string& name, int pages) {
  const std::string pdf = dir + "/" + name + ".pdf";
  bench::write_groff_pdf(pdf, pages);
  return pdf;
}

std::vector<std::string> files_sorted(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Share of 4x4 blocks whose mean grey level differs by more than 24: two
// renderers antialias glyph edges differently, so single pixels of dense
// text differ while the picture is the same. Sizes may differ by a pixel.
double block_difference(const kavro_test::Image& a, const kavro_test::Image& b) {
  if (std::abs(a.width - b.width) > 1 || std::abs(a.height - b.height) > 1) return 1;
  const int w = std::min(a.width, b.width) / 4, h = std::min(a.height, b.height) / 4;
  auto mean = [](const kavro_test::Image& im, int bx, int by) {
    int sum = 0;
    for (int y = by * 4; y < by * 4 + 4; ++y)
      for (int x = bx * 4; x < bx * 4 + 4; ++x) {
        const uint8_t* p = &im.pixels[(static_cast<size_t>(y) * im.width + x) * im.channels];
        sum += (p[0] + p[1] + p[2]) / 3;
      }
    return sum / 16;
  };
  size_t differing = 0;
  for (int by = 0; by < h; ++by)
    for (int bx = 0; bx < w; ++bx) differing += std::abs(mean(a, bx, by) - mean(b, bx, by)) > 24;
  return w * h ? static_cast<double>(differing) / (static_cast<double>(w) * h) : 1;
}

// Page images compared: the same count, and the sampled pages' pixels
// within the fixtures' tolerance (two renderers antialias differently).
std::string same_page_images(const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
                             const std::vector<size_t>& sample) {
  if (ours.size() != theirs.size())
    return std::to_string(ours.size()) + " images against " + std::to_string(theirs.size());
  for (size_t i : sample) {
    if (i >= ours.size()) continue;
    auto a = kavro_test::decode_png(kavro_test::read_bytes(ours[i]));
    auto b = kavro_test::decode_png(kavro_test::read_bytes(theirs[i]));
    if (!a || !b) return "undecodable image " + std::to_string(i + 1);
    double d = block_difference(*a, *b);
    if (d > 0.01) return "page " + std::to_string(i + 1) + " differs in " + std::to_string(d * 100) + "% of 4x4 blocks";
  }
  return "";
}

// mutool names its pages 1..n: sorted by number, not by text.
std::vector<std::string> numbered(const std::string& dir, const std::string& prefix, size_t n, const std::string& suffix) {
  std::vector<std::string> out;
  for (size_t i = 1; i <= n; ++i)
    if (fs::exists(dir + "/" + prefix + std::to_string(i) + suffix)) out.push_back(dir + "/" + prefix + std::to_string(i) + suffix);
  return out;
}

std::map<std::string, int> words_of(const std::string& text) {
  std::map<std::string, int> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) ++out[w];
  return out;
}

std::string same_words(std::string ours, const std::string& theirs) {
  // Our page headings are ours alone.
  for (size_t at; (at = ours.find("--- Pagina ")) != std::string::npos;) ours.erase(at, ours.find("---", at + 11) + 3 - at);
  if (ours.rfind("\xEF\xBB\xBF", 0) == 0) ours.erase(0, 3);
  // A word hyphenated across lines is written as the page shows it, "-" at
  // the line's end; pdftotext joins its halves and drops the hyphen.
  for (size_t at = 0; (at = ours.find("-\n", at)) != std::string::npos;) {
    if (at > 0 && std::isalpha(static_cast<unsigned char>(ours[at - 1]))) ours.erase(at, 2);
    else at += 2;
  }
  auto a = words_of(ours), b = words_of(theirs);
  if (a == b) return "";
  size_t missing = 0;
  for (const auto& [w, n] : b) missing += static_cast<size_t>(std::max(0, n - (a.count(w) ? a[w] : 0)));
  return std::to_string(missing) + " of the peer's words missing";
}

int pages_of(const std::string& pdf) { return kavro_test::pdfinfo_pages(pdf); }

}  // namespace

int main(int argc, char** argv) {
  bool long_rows = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--long") long_rows = true;
    if (std::string(argv[i]) == "--only" && i + 1 < argc) only = argv[++i];
  }
  kavro_test::TempDir tmp;
  const std::string d = tmp.file("w");
  fs::create_directories(d);
  std::printf("building documents...\n");
  std::fflush(stdout);
  const std::string doc100 = groff_pdf(d, "doc100", 100);
  const std::string doc1000 = groff_pdf(d, "doc1000", 1000);
  std::vector<bench::Row> rows;

  // Page export as PNG: batch export_images (grey pages) against mutool draw
  // told to write grey too.
  auto export_row = [&](const std::string& doc, int pages, double target) {
    bench::Row r;
    const std::string k = d + "/k" + std::to_string(pages), m = d + "/m" + std::to_string(pages);
    r.name = "export " + std::to_string(pages) + " pages PNG @108 dpi";
    r.ours = {"kavro", invoke_argv("batch_process", {{"files", {doc}}, {"operation", "export_images"}, {"outputDir", k}, {"params", {{"scale", 1.5}}}}),
              [k] { fresh_dir(k); }};
    r.theirs = {"mutool draw", {"mutool", "draw", "-q", "-c", "gray", "-r", "108", "-o", m + "/p%d.png", doc}, [m] { fresh_dir(m); }};
    r.target = target;
    r.check = [k, m] {
      auto ours = files_sorted(k);
      return same_page_images(ours, numbered(m, "p", ours.size() + 5, ".png"), {0, ours.size() / 2, ours.size() - 1});
    };
    return r;
  };
  rows.push_back(export_row(doc100, pages_of(doc100), 3.0));
  if (long_rows) rows.push_back(export_row(doc1000, pages_of(doc1000), 3.0));

  {
    bench::Row r;
    r.name = "text export " + std::to_string(pages_of(doc1000)) + " pages";
    r.ours = {"kavro", invoke_argv("pdf_to_txt", {{"path", doc1000}, {"outputPath", d + "/k.txt"}})};
    r.theirs = {"pdftotext", {"pdftotext", doc1000, d + "/p.txt"}};
    r.target = 2.0;
    r.cpu_target = 1.0;
    r.check = [d] { return same_words(kavro_test::read_bytes(d + "/k.txt"), kavro_test::read_bytes(d + "/p.txt")); };
    rows.push_back(r);
  }

  {
    // Two 10-page documents that differ on every page, at the comparison's
    // resolution for small files (0.5 px/pt = 36 dpi).
    kavro_test::PdfShape shape;
    shape.pages = 10;
    shape.images = true;
    shape.images_every_page = true;
    shape.extra_content = "0 0 0 rg 100 100 300 300 re f\n";
    kavro_test::write_pdf(d + "/b10.pdf", shape);
    const std::string a10 = d + "/a10.pdf";
    kavro_test::run_command({"qpdf", doc100, "--pages", doc100, "1-10", "--", a10});
    const std::string m = d + "/cmp";
    bench::Row r;
    r.name = "compare 10 pages";
    r.ours = {"kavro", invoke_argv("compare_pdfs", {{"pathA", a10}, {"pathB", d + "/b10.pdf"}})};
    r.theirs = {"2x mutool draw",
                {"sh", "-c", "mutool draw -q -c rgb -r 36 -o " + m + "/a%d.png " + a10 + " && mutool draw -q -c rgb -r 36 -o " + m + "/b%d.png " + d + "/b10.pdf"},
                [m] { fresh_dir(m); }};
    r.target = 1.5;
    r.cpu_target = 1.0;
    r.check = [m, a10, r] {
      auto answer = json::parse(bench::run_process(r.ours.argv).out, nullptr, false);
      if (answer.is_discarded() || answer["diffs"].size() != 10) return std::string("comparison answer without 10 pages");
      auto png = kavro_desktop_lib::base64::decode(answer["diffs"][0]["image_a"].get<std::string>());
      kavro_test::write_bytes(m + "/k1.png", png ? *png : "");
      return same_page_images({m + "/k1.png"}, {m + "/a1.png"}, {0});
    };
    rows.push_back(r);
  }

  {
    const std::string out = d + "/split";
    const int n = pages_of(doc1000);
    bench::Row r;
    r.name = "split " + std::to_string(n) + " pages into files";
    r.ours = {"kavro", invoke_argv("split_pdf", {{"path", doc1000}, {"outputDir", out + "/k"}}), [out] { fresh_dir(out + "/k"); }};
    r.theirs = {"qpdf", {"qpdf", "--remove-unreferenced-resources=no", "--split-pages", doc1000, out + "/q/p-%d.pdf"}, [out] { fresh_dir(out + "/q"); }};
    r.target = 1.0;
    r.check = [out, n] {
      auto ours = files_sorted(out + "/k"), theirs = files_sorted(out + "/q");
      if (ours.size() != theirs.size() || ours.size() != static_cast<size_t>(n))
        return std::to_string(ours.size()) + " files against " + std::to_string(theirs.size());
      for (size_t i : {size_t(0), ours.size() / 2, ours.size() - 1})
        if (pages_of(ours[i]) != 1) return "part " + std::to_string(i + 1) + " is not one page";
      return std::string();
    };
    rows.push_back(r);
  }

  // A word of no page: both sides read every page. ("zephyr" has more hits
  // than the cap: ours would stop half-way while pdfgrep -c reads on.)
  for (const std::string& doc : {doc100, doc1000}) {
    bench::Row r;
    r.name = "search " + std::to_string(pages_of(doc)) + " pages, no hit";
    r.ours = {"kavro", invoke_argv("search_pdf", {{"path", doc}, {"query", "quokka"}, {"mode", "substring"}})};
    r.theirs = {"pdfgrep -c -i", {"pdfgrep", "-c", "-i", "quokka", doc}, [] {}, {}, {0, 1}};
    r.target = 3.0;
    r.check = [r] {
      auto ours = json::parse(bench::run_process(r.ours.argv).out, nullptr, false);
      const std::string theirs = bench::run_process(r.theirs.argv).out;
      if (ours.is_discarded() || !ours.empty() || theirs != "0\n")
        return "hits " + std::to_string(ours.size()) + " against " + theirs;
      return std::string();
    };
    rows.push_back(r);
  }

  {
    // A common word: the 200 hits of the cap are on the first pages, and
    // both sides stop reading there (pdfgrep at its 200th matching line; no
    // line here holds the word twice).
    bench::Row r;
    r.name = "search " + std::to_string(pages_of(doc1000)) + " pages, 200 hits capped";
    r.ours = {"kavro", invoke_argv("search_pdf", {{"path", doc1000}, {"query", "the"}, {"mode", "whole-word"}})};
    r.theirs = {"pdfgrep -m 200", {"pdfgrep", "-i", "-c", "-m", "200", "\\bthe\\b", doc1000}};
    r.target = 3.0;
    r.check = [r] {
      auto ours = json::parse(bench::run_process(r.ours.argv).out, nullptr, false);
      const long theirs = std::strtol(bench::run_process(r.theirs.argv).out.c_str(), nullptr, 10);
      if (ours.is_discarded() || ours.size() != 200 || theirs != 200)
        return "hits " + std::to_string(ours.size()) + " against " + std::to_string(theirs);
      return std::string();
    };
    rows.push_back(r);
  }

  {
    bench::Row r;
    r.name = "merge 100 + 1000 pages";
    r.ours = {"kavro", invoke_argv("merge_pdfs", {{"paths", {doc100, doc1000}}, {"outputPath", d + "/k-merged.pdf"}})};
    r.theirs = {"qpdf", {"qpdf", "--remove-unreferenced-resources=no", "--empty", "--pages", doc100, doc1000, "--", d + "/q-merged.pdf"}};
    r.target = 1.5;
    r.check = [d] {
      const int a = pages_of(d + "/k-merged.pdf"), b = pages_of(d + "/q-merged.pdf");
      return a == b && a > 0 ? std::string() : std::to_string(a) + " pages against " + std::to_string(b);
    };
    rows.push_back(r);
  }

  {
    // Starting and ending: a command that does nothing against pdfinfo on a
    // one-page file; ours may take at most 1.5 times as long.
    const std::string one = d + "/one.pdf";
    kavro_test::run_command({"qpdf", doc100, "--pages", doc100, "1", "--", one});
    bench::Row r;
    r.name = "start and exit";
    r.ours = {"kavro", invoke_argv("take_pending_file", json::object())};
    r.theirs = {"pdfinfo", {"pdfinfo", one}};
    r.target = 1 / 1.5;
    r.runs = 21;
    r.check = [r] {
      const std::string answer = bench::run_process(r.ours.argv).out;
      return answer == "null\n" ? std::string() : "answer " + answer;
    };
    rows.push_back(r);
  }

  bench::print_header();
  int met = 0, total = 0;
  for (const auto& r : rows) {
    if (!only.empty() && r.name.find(only) == std::string::npos) continue;
    ++total;
    met += bench::run_row(r) ? 1 : 0;
  }
  std::printf("%d of %d targets met (signature verification: bench_sign_bench; the window's first page: "
              "bench_window_open_bench)\n", met, total);
  return 0;
}

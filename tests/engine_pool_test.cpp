// The engine helper pool: answers identical to the in-process path, helpers
// that die or overrun, the search page-text cache, and helpers private to the
// process that started them.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "engine/address_sanitizer.h"
#include "src/pdf/pages/compare.h"
#include "src/util/base64.h"
#include "tests/pdf_fixtures.h"

namespace {

using namespace kavro_test;
namespace pool = kavro_desktop_lib::engine_pool;
using nlohmann::json;

pool::Settings test_settings(unsigned helpers = 2) {
  pool::Settings s;
  s.helpers = helpers;
  s.executable = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  s.test_faults = true;
  return s;
}

// Installs the shared pool for one test and removes it after.
struct InstalledPool {
  explicit InstalledPool(pool::Settings s = test_settings()) { pool::install(std::move(s)); }
  ~InstalledPool() { pool::uninstall(); }
  pool::Pool& operator*() const { return *pool::shared(); }
};

std::string canonical_text(const Answer& a) { return std::string(a.ok ? "ok " : "err ") + a.value.dump(); }

struct Doc {
  std::string name;
  std::string path;
};

std::vector<Doc> document_table(const TempDir& dir) {
  std::vector<Doc> docs;
  docs.push_back({"plain", text_pdf(dir.file("plain.pdf"), 3)});
  PdfShape rotated;
  rotated.pages = 4;
  rotated.page_rotate = {0, 90, 180, 270};
  write_pdf(dir.file("rotated.pdf"), rotated);
  docs.push_back({"rotated", dir.file("rotated.pdf")});
  PdfShape cropped;
  cropped.pages = 2;
  cropped.origin_x = 30;
  cropped.origin_y = -40;
  cropped.crop_box = std::array<double, 4>{50, 0, 400, 700};
  write_pdf(dir.file("cropped.pdf"), cropped);
  docs.push_back({"cropped", dir.file("cropped.pdf")});
  PdfShape outlined;
  outlined.pages = 3;
  outlined.form_field = true;
  outlined.title = "Relazione";
  outlined.outline = {{"Uno", 0, "", {{"Due", 1, "", {}}}}, {"Tre", 2, "", {}}};
  write_pdf(dir.file("outlined.pdf"), outlined);
  docs.push_back({"outline+form", dir.file("outlined.pdf")});
  encrypt_pdf(docs[0].path, dir.file("encrypted.pdf"));
  docs.push_back({"encrypted", dir.file("encrypted.pdf")});
  damage_xref_offsets(docs[0].path, dir.file("damaged.pdf"));
  docs.push_back({"damaged", dir.file("damaged.pdf")});
  PdfShape streams;
  streams.pages = 2;
  streams.object_streams = true;
  write_pdf(dir.file("streams.pdf"), streams);
  damage_beyond_qpdf(dir.file("streams.pdf"), dir.file("broken.pdf"));
  docs.push_back({"damaged beyond qpdf", dir.file("broken.pdf")});
  write_bytes(dir.file("not.pdf"), "not a pdf at all\n");
  docs.push_back({"not a pdf", dir.file("not.pdf")});
  docs.push_back({"missing", dir.file("missing.pdf")});
  docs.push_back({"many pages", text_pdf(dir.file("many.pdf"), 1000)});
  return docs;
}

std::vector<std::pair<std::string, json>> calls_for(const std::string& path) {
  std::vector<std::pair<std::string, json>> calls = {
      {"open_pdf", {{"path", path}}},
      {"get_bookmarks", {{"path", path}}},
      {"get_page_dimensions", {{"path", path}, {"pageIndex", 1}}},
      {"get_page_dimensions", {{"path", path}, {"pageIndex", 4000}}},
      {"extract_page_text", {{"path", path}, {"pageIndex", 0}}},
      {"get_text_blocks", {{"path", path}, {"pageIndex", 1}}},
      {"get_text_block_at_position", {{"path", path}, {"pageIndex", 0}, {"pdfX", 100.0}, {"pdfY", 685.0}}},
      {"get_search_rects", {{"path", path}, {"pageIndex", 0}, {"query", "BETA"}, {"mode", "substring"}}},
      {"render_page", {{"path", path}, {"pageIndex", 1}, {"options", {{"scale", 0.5}}}}},
      {"render_page", {{"path", path}, {"pageIndex", 0}, {"options", {{"scale", 300.0}}}}},
      {"search_pdf", {{"path", path}, {"query", "page"}, {"mode", "substring"}}},
      {"search_pdf", {{"path", path}, {"query", "Beta"}, {"mode", "whole-word"}}},
      {"search_pdf", {{"path", path}, {"query", "page [0-9]+0\\b"}, {"mode", "regex"}}},
      {"search_pdf", {{"path", path}, {"query", "  "}, {"mode", "substring"}}},
      {"open_pdf", {{"path", 7}}},
      {"render_page", {{"path", path}}},
  };
  return calls;
}

TEST(EnginePool, AnswersAreThoseOfTheInProcessPath) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const auto docs = document_table(dir);
  std::vector<std::string> local;
  for (const auto& doc : docs)
    for (const auto& [name, args] : calls_for(doc.path)) local.push_back(canonical_text(invoke(name, args)));
  InstalledPool installed;
  size_t k = 0;
  for (const auto& doc : docs)
    for (const auto& [name, args] : calls_for(doc.path)) {
      std::string pooled = canonical_text(invoke(name, args));
      EXPECT_EQ(pooled, local[k]) << doc.name << " " << name << " " << args.dump();
      ++k;
    }
  // The cap holds on the long document and the page order is kept.
  auto hits = invoke("search_pdf", {{"path", docs.back().path}, {"query", "page"}, {"mode", "substring"}});
  ASSERT_TRUE(hits.ok);
  ASSERT_EQ(hits.value.size(), 200u);
  for (size_t i = 1; i < hits.value.size(); ++i)
    EXPECT_LE(hits.value[i - 1]["page_index"].get<int>(), hits.value[i]["page_index"].get<int>());
  EXPECT_GT((*installed).helper_pids().size(), 1u);  // the search was spread
}

TEST(EnginePool, ExportedImageIsTheInProcessOne) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  std::string pdf = text_pdf(dir.file("doc.pdf"), 2);
  auto local = invoke("export_page_image", {{"path", pdf}, {"pageIndex", 1}, {"scale", 0.75}, {"outputPath", dir.file("a.png")}});
  InstalledPool installed;
  auto pooled = invoke("export_page_image", {{"path", pdf}, {"pageIndex", 1}, {"scale", 0.75}, {"outputPath", dir.file("b.png")}});
  ASSERT_TRUE(local.ok) << local.value.dump();
  ASSERT_TRUE(pooled.ok) << pooled.value.dump();
  EXPECT_EQ(read_bytes(dir.file("a.png")), read_bytes(dir.file("b.png")));
  auto header = png_header(read_bytes(dir.file("b.png")));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 459u);
  // A failed render writes nothing, as in process.
  auto bad = invoke("export_page_image", {{"path", pdf}, {"pageIndex", 9}, {"scale", 1.0}, {"outputPath", dir.file("c.png")}});
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(std::filesystem::exists(dir.file("c.png")));
}

std::string word_pdf(const std::string& path, const std::string& word);

// Every file in `folder` (names and bytes), for comparing two outputs.
std::map<std::string, std::string> files_in(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder, ec))
    if (e.is_regular_file()) out[e.path().string().substr(folder.size())] = read_bytes(e.path().string());
  return out;
}

// The exports whose pages the helpers read or render write the files of the
// in-process path and answer the same, errors included.
TEST(EnginePool, ExportsWriteTheInProcessFiles) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const auto docs = document_table(dir);
  auto run_all = [&](const std::string& out) {
    std::filesystem::create_directories(out);
    std::vector<std::string> answers;
    auto answer = [&](const std::string& command, const json& args) {
      std::string text = canonical_text(invoke(command, args));
      for (size_t at; (at = text.find(out)) != std::string::npos;) text.replace(at, out.size(), "OUT");
      answers.push_back(text);
    };
    for (size_t d = 0; d < docs.size(); ++d) {
      const std::string n = std::to_string(d);
      for (const char* command : {"pdf_to_txt", "pdf_to_csv"})
        answer(command, {{"path", docs[d].path}, {"outputPath", out + "/" + n + "." + command}});
      if (docs[d].name == "many pages") continue;
      answer("export_page_image", {{"path", docs[d].path}, {"pageIndex", 1}, {"scale", 0.4}, {"outputPath", out + "/" + n + ".png"}});
      answer("batch_process", {{"files", {docs[d].path}}, {"operation", "export_images"}, {"outputDir", out + "/batch" + n}, {"params", {{"scale", 0.3}}}});
    }
    return answers;
  };
  const auto local = run_all(dir.file("local"));
  InstalledPool installed;
  const auto pooled = run_all(dir.file("pooled"));
  EXPECT_EQ(pooled, local);
  EXPECT_EQ(files_in(dir.file("pooled")), files_in(dir.file("local")));
  EXPECT_GT((*installed).jobs_run(), 20u);
  // The texts read back as pdftotext reads the document.
  EXPECT_NE(read_bytes(dir.file("pooled/0.pdf_to_txt")).find("--- Pagina 3 ---"), std::string::npos);
  EXPECT_EQ(files_in(dir.file("pooled/batch0")).size(), 3u);
}

// Helpers keep the documents they opened, never past a change of the file:
// the same size with a new time, or another file renamed over the path.
TEST(EnginePool, KeptDocumentsFollowTheFile) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string pdf = dir.file("doc.pdf");
  auto render = [&] { return canonical_text(invoke("render_page", {{"path", pdf}, {"pageIndex", 0}, {"options", {{"scale", 0.5}}}})); };
  std::vector<std::string> local;
  word_pdf(pdf, "zebra");
  local.push_back(render());
  word_pdf(dir.file("other.pdf"), "yacht");
  local.push_back(canonical_text(invoke("render_page", {{"path", dir.file("other.pdf")}, {"pageIndex", 0}, {"options", {{"scale", 0.5}}}})));
  word_pdf(dir.file("third.pdf"), "koala");
  local.push_back(canonical_text(invoke("render_page", {{"path", dir.file("third.pdf")}, {"pageIndex", 0}, {"options", {{"scale", 0.5}}}})));
  ASSERT_NE(local[0], local[1]);

  InstalledPool installed(test_settings(1));  // one helper: every job meets its kept documents
  EXPECT_EQ(render(), local[0]);
  EXPECT_EQ(render(), local[0]);
  struct stat before;
  ASSERT_EQ(::stat(pdf.c_str(), &before), 0);
  write_bytes(pdf, read_bytes(dir.file("other.pdf")));
  timespec times[2] = {before.st_atim, before.st_mtim};
  times[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
  EXPECT_EQ(render(), local[1]);
  std::filesystem::rename(dir.file("third.pdf"), pdf);
  EXPECT_EQ(render(), local[2]);
  auto txt = invoke("pdf_to_txt", {{"path", pdf}, {"outputPath", dir.file("out.txt")}});
  ASSERT_TRUE(txt.ok) << txt.value.dump();
  EXPECT_NE(read_bytes(dir.file("out.txt")).find("koala"), std::string::npos);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// A helper that ends in the middle of a job: killed from outside, or by its
// own fault. The job answers the error; the next one runs on a new helper.
TEST(EnginePool, HelperEndingMidJobAnswersTheErrorAndIsReplaced) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  std::string pdf = text_pdf(dir.file("doc.pdf"), 2);
  for (bool external : {true, false}) {
    InstalledPool installed;
    pool::Pool& p = *installed;
    std::future<kavro_desktop_lib::Result<pool::Frame>> job;
    if (external) {
      job = std::async(std::launch::async, [&p] { return p.run({json{{"op", "test_sleep"}, {"ms", 60000}}, {}}); });
      while (p.helper_pids().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ASSERT_EQ(::kill(p.helper_pids().front(), SIGKILL), 0);
    } else {
      job = std::async(std::launch::async, [&p] { return p.run({json{{"op", "test_crash"}}, {}}); });
    }
    auto answer = job.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), pool::kHelperCrashedText);
    auto next = invoke("get_page_dimensions", {{"path", pdf}, {"pageIndex", 0}});
    ASSERT_TRUE(next.ok) << next.value.dump();
    EXPECT_EQ(next.value["width"], 612);
  }
}

// A crash that comes back on the same unchanged file says the file is the
// cause; the first crash, a changed file and another file still ask to try
// again.
TEST(EnginePool, CrashThatRecursOnTheSameFileSaysTheFileCannotBeRead) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string a = text_pdf(dir.file("a.pdf"), 1), b = text_pdf(dir.file("b.pdf"), 1);
  InstalledPool installed;
  pool::Pool& p = *installed;
  auto crash_on = [&](const std::string& path) {
    auto answer = p.run({json{{"op", "test_crash"}, {"path", path}}, {}});
    return answer.ok() ? std::string("answered") : answer.error().message();
  };
  EXPECT_EQ(crash_on(a), pool::kHelperCrashedText);
  EXPECT_EQ(crash_on(a), pool::kHelperCrashedAgainText);
  EXPECT_EQ(crash_on(a), pool::kHelperCrashedAgainText);
  EXPECT_EQ(crash_on(b), pool::kHelperCrashedText);
  text_pdf(dir.file("a.pdf"), 2);  // a new file under the same name
  EXPECT_EQ(crash_on(a), pool::kHelperCrashedText);
  // The command a helper runs names its file inside its payload.
  json command{{"op", "test_crash"}, {"payload", {{"path", b}}}};
  auto again = p.run({command, {}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), pool::kHelperCrashedAgainText);
}

TEST(EnginePool, JobOverItsTimeLimitIsEnded) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
  auto settings = test_settings();
  // The limit must leave a new helper time to start and read a page: an
  // instrumented helper on a busy machine needs seconds for it.
#ifdef KAVRO_ASAN
  settings.job_time_limit = std::chrono::milliseconds(8000);
#else
  settings.job_time_limit = std::chrono::milliseconds(1000);
#endif
  InstalledPool installed(settings);
  pool::Pool& p = *installed;
  auto answer = p.run({json{{"op", "test_sleep"}, {"ms", 60000}}, {}});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(), pool::kHelperTimedOutText);
  auto via_command = invoke("extract_page_text", {{"path", pdf}, {"pageIndex", 0}});
  ASSERT_TRUE(via_command.ok) << via_command.value.dump();
  EXPECT_NE(via_command.value.dump().find("alpha beta gamma"), std::string::npos);
  for (pid_t pid : p.helper_pids()) EXPECT_TRUE(alive(pid));
}

// A page whose one extra word is written uncompressed, so that two versions
// with words of one length have the same size.
std::string word_pdf(const std::string& path, const std::string& word) {
  PdfShape shape;
  shape.pages = 2;
  shape.uncompressed_content = true;
  shape.extra_content = "BT /F1 12 Tf 72 600 Td (" + word + ") Tj ET\n";
  write_pdf(path, shape);
  return path;
}

size_t hits_of(const std::string& path, const std::string& word) {
  auto a = invoke("search_pdf", {{"path", path}, {"query", word}, {"mode", "whole-word"}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  return a.value.size();
}

TEST(EnginePool, SearchCacheServesUnchangedFilesOnly) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  InstalledPool installed;
  pool::Pool& p = *installed;
  const std::string pdf = word_pdf(dir.file("doc.pdf"), "zebra");
  EXPECT_EQ(hits_of(pdf, "zebra"), 2u);
  EXPECT_EQ(p.text_cache().entries(), 1u);
  // A second query on the unchanged file sends no job.
  const uint64_t jobs = p.jobs_run();
  EXPECT_EQ(hits_of(pdf, "alpha"), 2u);
  EXPECT_EQ(p.jobs_run(), jobs);

  // Same size, new modification time.
  struct stat before;
  ASSERT_EQ(::stat(pdf.c_str(), &before), 0);
  word_pdf(dir.file("other.pdf"), "yacht");
  write_bytes(pdf, read_bytes(dir.file("other.pdf")));
  struct stat after;
  ASSERT_EQ(::stat(pdf.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_ino, before.st_ino);
  timespec times[2] = {before.st_atim, before.st_mtim};
  times[1].tv_sec += 5;
  ASSERT_EQ(::utimensat(AT_FDCWD, pdf.c_str(), times, 0), 0);
  EXPECT_EQ(hits_of(pdf, "zebra"), 0u);
  EXPECT_EQ(hits_of(pdf, "yacht"), 2u);

  // Another file renamed over the path.
  word_pdf(dir.file("third.pdf"), "koala");
  std::filesystem::rename(dir.file("third.pdf"), pdf);
  EXPECT_EQ(hits_of(pdf, "yacht"), 0u);
  EXPECT_EQ(hits_of(pdf, "koala"), 2u);
}

// "page" is once on every page of the long document: its 200 hits are on
// the first fifth of it, and the pages after them are not read (nor kept,
// as a document read in part). A query without a hit reads every page.
TEST(EnginePool, SearchStopsReadingPagesOnceItHasItsHits) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("many.pdf"), 1000);
  const json capped = {{"path", pdf}, {"query", "page"}, {"mode", "substring"}};
  const std::string local = canonical_text(invoke("search_pdf", capped));
  InstalledPool installed(test_settings(4));
  pool::Pool& p = *installed;
  EXPECT_EQ(canonical_text(invoke("search_pdf", capped)), local);
  const uint64_t capped_jobs = p.jobs_run();
  EXPECT_EQ(p.text_cache().entries(), 0u);
  EXPECT_EQ(hits_of(pdf, "zephyr"), 0u);
  const uint64_t whole_jobs = p.jobs_run() - capped_jobs;
  EXPECT_LT(capped_jobs * 3, whole_jobs);
  EXPECT_EQ(p.text_cache().entries(), 1u);
  EXPECT_EQ(canonical_text(invoke("search_pdf", capped)), local);
}

// A common word: 41 hits a page put the cap's 200 on the first five pages,
// so the helpers beyond the first two read nothing.
TEST(EnginePool, SearchWithItsHitsOnTheFirstPagesReadsOnlyThem) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  PdfShape shape;
  shape.pages = 200;
  std::string words;
  for (int k = 0; k < 40; ++k) words += "beta ";
  shape.extra_content = "BT /F1 8 Tf 72 500 Td (" + words + ") Tj ET\n";
  write_pdf(dir.file("common.pdf"), shape);
  const json common = {{"path", dir.file("common.pdf")}, {"query", "beta"}, {"mode", "whole-word"}};
  const std::string local = canonical_text(invoke("search_pdf", common));
  InstalledPool installed;
  EXPECT_EQ(canonical_text(invoke("search_pdf", common)), local);
  EXPECT_LE((*installed).jobs_run(), 2u);
}

TEST(EnginePool, CacheEvictsLeastRecentlyUsedWithinItsBound) {
  pool::PageTextCache cache(64 * 1024);
  auto texts = [](char c) { return std::make_shared<const pool::PageTexts>(pool::PageTexts{std::string(20000, c)}); };
  pool::FileIdentity a{1, 1, 1, 1, 1}, b{1, 2, 1, 1, 1}, c{1, 3, 1, 1, 1}, d{1, 4, 1, 1, 1};
  cache.put(a, texts('a'));
  cache.put(b, texts('b'));
  cache.put(c, texts('c'));
  ASSERT_TRUE(cache.find(a));  // a is now the most recent
  cache.put(d, texts('d'));
  EXPECT_TRUE(cache.find(a));
  EXPECT_FALSE(cache.find(b));
  EXPECT_TRUE(cache.find(d));
  EXPECT_LE(cache.bytes(), 64u * 1024u);
  cache.put(a, std::make_shared<const pool::PageTexts>(pool::PageTexts{std::string(100000, 'x')}));
  EXPECT_FALSE(cache.find(a));  // larger than the whole bound: not kept
}

std::vector<int> open_fds(pid_t pid) {
  std::vector<int> fds;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') fds.push_back(std::stoi(e->d_name));
    ::closedir(d);
  }
  return fds;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;  // gone meanwhile
  int ppid = 0;
  char state;
  std::istringstream(line.substr(close + 2)) >> state >> ppid;
  return ppid;
}

// A helper is our child and its channel (fd 3) is its only socket (libraries
// may open files or event fds of their own).
void expect_ours_with_only_its_channel(pid_t pid) {
  EXPECT_EQ(parent_of(pid), ::getpid());
  for (int fd : open_fds(pid)) {
    if (fd <= 3) continue;
    char other[256] = {};
    if (::readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), other, sizeof other - 1) > 0)
      EXPECT_NE(std::string(other).rfind("socket:", 0), 0u) << "helper " << pid << " holds socket fd " << fd;
  }
  char link[256] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(pid) + "/fd/3").c_str(), link, sizeof link - 1), 0);
  EXPECT_EQ(std::string(link).rfind("socket:", 0), 0u);
}

// Helpers are children of the process that started them, hold nothing but
// their channel, and another application process works with its own.
TEST(EnginePool, HelpersBelongToTheirOwnProcess) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  std::string pdf = text_pdf(dir.file("doc.pdf"), 2);
  InstalledPool installed;
  pool::Pool& p = *installed;
  auto busy1 = std::async(std::launch::async, [&p] { return p.run({json{{"op", "test_sleep"}, {"ms", 1500}}, {}}); });
  auto busy2 = std::async(std::launch::async, [&p] { return p.run({json{{"op", "test_sleep"}, {"ms", 1500}}, {}}); });
  while (p.helper_pids().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto ours = p.helper_pids();
  for (pid_t pid : ours) expect_ours_with_only_its_channel(pid);
  // While every helper of ours is busy, another process answers at once with
  // helpers of its own.
  auto other = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "open_pdf", json{{"path", pdf}}.dump()});
  EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
  EXPECT_NE(other.out.find("\"page_count\":2"), std::string::npos) << other.out;
  EXPECT_TRUE(busy1.get().ok());
  EXPECT_TRUE(busy2.get().ok());
  EXPECT_EQ(p.helper_pids(), ours);
}

// The comparison renders its pages in helpers: the same answer (PNG bytes
// included) and the same progress events as in process, errors included.
TEST(EnginePool, ComparisonAnswersAndEventsAreThoseOfTheInProcessPath) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string three = text_pdf(dir.file("three.pdf"), 3), five = text_pdf(dir.file("five.pdf"), 5);
  PdfShape rotated;
  rotated.pages = 2;
  rotated.page_rotate = {90, 0};
  rotated.extra_content = "0 0 0 rg 100 100 300 300 re f\n";
  write_pdf(dir.file("rotated.pdf"), rotated);
  write_bytes(dir.file("not.pdf"), "not a pdf at all\n");
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {three, five}, {five, three}, {dir.file("rotated.pdf"), three}, {dir.file("not.pdf"), three},
      {three, dir.file("not.pdf")}, {three, dir.file("missing.pdf")}};
  auto run = [&](const std::string& a, const std::string& b) {
    RecordingApp app;
    auto r = kavro_desktop_lib::pdf::compare::compare_pdfs(a, b, app);
    json events = json::array();
    for (const auto& [name, payload] : app.events) events.push_back({name, payload});
    return (r.ok() ? "ok " + r->to_json().dump() : "err " + r.error().to_json().dump()) + " " + events.dump();
  };
  std::vector<std::string> local;
  for (const auto& [a, b] : pairs) local.push_back(run(a, b));
  ASSERT_EQ(local[0].rfind("ok ", 0), 0u) << local[0].substr(0, 300);
  ASSERT_NE(local[3].find("Errore apertura PDF A"), std::string::npos) << local[3].substr(0, 300);
  InstalledPool installed;
  for (size_t k = 0; k < pairs.size(); ++k) EXPECT_EQ(run(pairs[k].first, pairs[k].second), local[k]) << pairs[k].first << " " << pairs[k].second;
  EXPECT_GE((*installed).jobs_run(), 8u + 5u);  // the pages were rendered by helpers
}

// A comparison (ten page pairs at most) starts a few helpers, not the whole
// pool: each helper started costs about what a page pair does.
TEST(EnginePool, ComparisonStartsOnlyAFewHelpers) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string a = text_pdf(dir.file("a.pdf"), 10), b = text_pdf(dir.file("b.pdf"), 10);
  InstalledPool installed(test_settings(8));
  pool::start_helpers_for("compare_pdfs");
  RecordingApp app;
  auto r = kavro_desktop_lib::pdf::compare::compare_pdfs(a, b, app);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->diffs.size(), 10u);
  const size_t used = (*installed).helper_pids().size();
  EXPECT_GE(used, 2u);  // still spread
  EXPECT_LE(used, 3u);
}

// Helpers started ahead of their jobs (copies of a single-threaded process,
// or started as on demand otherwise) hold only their channel and answer as
// the in-process path.
TEST(EnginePool, HelpersStartedAheadAnswerAsTheInProcessPath) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 5);
  std::vector<std::string> local;
  for (const auto& [name, args] : calls_for(pdf)) local.push_back(canonical_text(invoke(name, args)));
  InstalledPool installed(test_settings(3));
  pool::Pool& p = *installed;
  p.start(3);
  const auto started = p.helper_pids();
  ASSERT_EQ(started.size(), 3u);
  size_t k = 0;
  for (const auto& [name, args] : calls_for(pdf)) EXPECT_EQ(canonical_text(invoke(name, args)), local[k++]) << name << " " << args.dump();
  EXPECT_EQ(p.helper_pids(), started);  // no job needed another helper
  // Checked once each has answered (a helper closes what it inherited first).
  for (pid_t pid : started) expect_ours_with_only_its_channel(pid);
}

// kavro-invoke (helpers started with the process, a search spread over all of
// them) prints the in-process answers, for several pool sizes.
TEST(EnginePool, KavroInvokeAnswersAreThoseOfTheInProcessPath) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const auto docs = document_table(dir);
  for (const auto& doc : docs)
    for (const auto& [name, args] : calls_for(doc.path)) {
      if (name != "search_pdf" && name != "open_pdf") continue;
      const Answer local = invoke(name, args);
      for (const char* helpers : {"3", "8"}) {
        auto out = run_command({"/usr/bin/env", std::string("KAVRO_ENGINE_HELPERS=") + helpers,
                                std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", name, args.dump()});
        EXPECT_EQ(out.exit_code, local.ok ? 0 : 1) << doc.name << " " << name << " " << args.dump() << out.err;
        EXPECT_EQ(out.out, local.value.dump() + "\n") << doc.name << " " << name << " " << args.dump() << " helpers " << helpers;
      }
    }
}

// A helper's log lines go where the application's go (kavro-invoke: stderr),
// never into kavro-invoke's answer on stdout.
TEST(EnginePool, HelperLogLinesJoinTheApplicationsLog) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("doc.pdf"), 2);
  auto out = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "open_pdf", json{{"path", pdf}}.dump()});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  auto answer = json::parse(out.out, nullptr, false);
  ASSERT_FALSE(answer.is_discarded()) << out.out;
  EXPECT_EQ(answer.value("page_count", 0), 2);
  EXPECT_NE(out.err.find("Opening PDF path=" + pdf), std::string::npos) << out.err;
}

TEST(EnginePool, SizeFollowsTheCoreCount) {
  EXPECT_EQ(pool::helpers_for_cores(0), 2u);
  EXPECT_EQ(pool::helpers_for_cores(1), 2u);
  EXPECT_EQ(pool::helpers_for_cores(6), 6u);
  EXPECT_EQ(pool::helpers_for_cores(64), 8u);
}

}  // namespace

namespace {

struct ScopedEnv {
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// The pool has one memory budget (default half the machine's memory, or
// KAVRO_ENGINE_MEMORY_MB), split evenly: its helpers together never pass it,
// and a small budget runs fewer helpers rather than starving each.
TEST(EnginePool, OneMemoryBudgetIsSplitAcrossTheHelpers) {
  struct Case {
    const char* budget_mb;
    const char* helpers;
    uint64_t budget;
    unsigned want_helpers;
  };
  const uint64_t mb = 1ull << 20;
  const std::vector<Case> cases = {
      {"8192", "4", 8192 * mb, 4},
      {"2048", "8", 2048 * mb, 2},
      {"500", "3", 500 * mb, 1},
      {nullptr, "2", pool::default_memory_budget(), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget_mb ? c.budget_mb : "default");
    ScopedEnv budget("KAVRO_ENGINE_MEMORY_MB", c.budget_mb);
    ScopedEnv helpers("KAVRO_ENGINE_HELPERS", c.helpers);
    auto s = pool::settings_from_environment();
    EXPECT_EQ(s.memory_budget_bytes, c.budget);
    EXPECT_EQ(s.helpers, c.want_helpers);
    EXPECT_LE(uint64_t(s.helpers) * s.helper_memory_limit(), s.memory_budget_bytes);
  }
  EXPECT_GT(pool::default_memory_budget(), 0u);
}

#ifndef KAVRO_ASAN
// A page whose content inflates past a helper's share of the budget ends
// that helper, not the application: the job answers the memory error in
// words, and the next job runs on a new helper.
TEST(EnginePool, AJobOverItsShareOfTheBudgetAnswersTheMemoryError) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string bomb = dir.file("bomb.pdf");
  auto made = run_command({"python3", KAVRO_SOURCE_DIR "/bench/inflating_content_pdf.py", bomb, "1024", "1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string plain = text_pdf(dir.file("plain.pdf"), 1);
  auto settings = test_settings(1);
  settings.memory_budget_bytes = 640ull << 20;
  InstalledPool installed(settings);
  auto r = invoke("render_page", {{"path", bomb}, {"pageIndex", 0}, {"options", {{"scale", 0.2}}}});
  ASSERT_FALSE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value.value("message", ""), pool::kHelperOutOfMemoryText) << r.value.dump();
  auto next = invoke("get_page_dimensions", {{"path", plain}, {"pageIndex", 0}});
  EXPECT_TRUE(next.ok) << next.value.dump();
  // The page texts for the assistant and text edits decode such a page in a
  // helper too: the memory error, the document unchanged, and the next job
  // answers.
  const std::string original = read_bytes(bomb);
  const json edit = {{"x", 72}, {"y", 716}, {"width", 100}, {"height", 14}, {"original_text", "alpha beta gamma"},
                     {"new_text", "delta"}, {"font_size", 12}, {"color", "#000000"}};
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"extract_document_pages", {{"request", {{"path", bomb}}}}},
           {"apply_text_edits", {{"path", bomb}, {"pageIndex", 0}, {"edits", {edit}}}}}) {
    SCOPED_TRACE(name);
    auto r = invoke(name, args);
    ASSERT_FALSE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value.value("message", ""), pool::kHelperOutOfMemoryText) << r.value.dump();
    EXPECT_TRUE(read_bytes(bomb) == original);
    auto next = invoke("extract_document_pages", {{"request", {{"path", plain}}}});
    EXPECT_TRUE(next.ok) << next.value.dump();
  }
}

// The text exports read such a page in the helpers too: the memory error,
// no output, and the application still answers.
TEST(EnginePool, TextExportsOfAPageOverTheBudgetAnswerTheMemoryError) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string bomb = dir.file("bomb.pdf");
  auto made = run_command({"python3", KAVRO_SOURCE_DIR "/bench/inflating_content_pdf.py", bomb, "1024", "2"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string plain = text_pdf(dir.file("plain.pdf"), 1);
  auto settings = test_settings(2);
  settings.memory_budget_bytes = 1280ull << 20;
  InstalledPool installed(settings);
  for (const char* command : {"pdf_to_txt", "pdf_to_csv"}) {
    SCOPED_TRACE(command);
    const std::string out = dir.file(std::string(command) + ".out");
    auto r = invoke(command, {{"path", bomb}, {"outputPath", out}});
    ASSERT_FALSE(r.ok) << r.value.dump();
    EXPECT_NE(r.value.value("message", "").find(pool::kHelperOutOfMemoryText), std::string::npos) << r.value.dump();
    EXPECT_FALSE(std::filesystem::exists(out));
    auto next = invoke(command, {{"path", plain}, {"outputPath", out}});
    EXPECT_TRUE(next.ok) << next.value.dump();
  }
}

#endif

// Helpers killed while a comparison renders its pages: the comparison fails,
// it never reports the pages it could not render as differences.
TEST(EnginePool, AComparisonWhoseHelpersAreKilledIsNoDifferenceFound) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string doc = text_pdf(dir.file("doc.pdf"), 40);
  InstalledPool installed(test_settings(2));
  pool::Pool& p = *installed;
  std::atomic<bool> done{false};
  std::thread killer([&] {
    // Once the documents are open and a page is drawn: the page renders fail.
    while (!done && p.jobs_run() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!done) {
      for (pid_t pid : p.helper_pids()) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  RecordingApp app;
  auto r = kavro_desktop_lib::pdf::compare::compare_pdfs(doc, doc, app);
  done = true;
  killer.join();
  if (r.ok()) {
    for (const auto& d : r->diffs) EXPECT_EQ(d.diff_percentage, 0.0) << "page " << d.page;
  } else {
    const std::string m = r.error().message();
    EXPECT_NE(m.find(pool::kHelperCrashedText), std::string::npos) << m;
    EXPECT_TRUE(m.rfind("Confronto non riuscito: impossibile visualizzare la pagina ", 0) == 0 ||
                m.rfind("Errore apertura PDF B", 0) == 0) << m;
  }
}

namespace {

// One page of `segments` line segments: seconds of work for a helper.
std::string heavy_page_pdf(const std::string& path, int segments) {
  std::string lines;
  lines.reserve(static_cast<size_t>(segments) * 20);
  for (int i = 0; i < segments; ++i)
    lines += std::to_string(i % 600) + " " + std::to_string((i * 7) % 780) + " m " + std::to_string((i * 13) % 600) +
             " " + std::to_string((i * 3) % 780) + " l\n";
  PdfShape shape;
  shape.extra_content = lines + "S\n";
  write_pdf(path, shape);
  return path;
}

// kavro-invoke started without waiting for it (its output discarded).
pid_t start_invoke(const std::vector<std::string>& env, const std::string& name, const json& args) {
  const std::string exe = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  const std::string text = args.dump();
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::execl(exe.c_str(), exe.c_str(), name.c_str(), text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> out;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
      if (pid > 0 && parent_of(pid) == parent) out.push_back(pid);
    }
    ::closedir(d);
  }
  return out;
}

// Alive and not a zombie waiting for whoever adopted it.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Waits up to `seconds` for none of `pids` to run; answers whether so.
bool all_end_within(const std::vector<pid_t>& pids, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    bool any = false;
    for (pid_t pid : pids) any = any || running(pid);
    if (!any) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Whether process `pid` holds `file` open.
bool holds_open(pid_t pid, const std::filesystem::path& file) {
  std::error_code ec;
  const auto want = std::filesystem::canonical(file, ec);
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) == want) return true;
  }
  return false;
}

// The helpers of `invoke` once one of them has `document` open for its job
// (it holds the file for as long as the job reads it); none if `invoke` ends
// first or a minute passes.
std::vector<pid_t> helpers_in_job(pid_t invoke, const std::string& document) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until && running(invoke);
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    auto helpers = children_of(invoke);
    for (pid_t pid : helpers)
      if (holds_open(pid, document)) return helpers;
  }
  return {};
}

}  // namespace

// The helpers of an application process killed during a heavy job end with
// it; and a helper whose application no longer ends an overrunning job (it
// is stopped) ends that job itself at its time limit.
TEST(EnginePool, HelpersEndWithTheProcessThatStartedThem) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string heavy = heavy_page_pdf(dir.file("heavy.pdf"), 1'500'000);
  const json render = {{"path", heavy}, {"pageIndex", 0}, {"options", {{"scale", 3.0}}}};

  const pid_t killed = start_invoke({}, "render_page", render);
  const auto helpers = helpers_in_job(killed, heavy);
  ASSERT_FALSE(helpers.empty());
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ::waitpid(killed, nullptr, 0);
  EXPECT_TRUE(all_end_within(helpers, 3.0));

  // Three seconds, so that the helper is seen in its job, and the
  // application stopped, before the application's own limit ends the job
  // (the render takes far longer): the helper holds the document open from
  // the job's first moment.
  const pid_t stopped = start_invoke({"KAVRO_ENGINE_JOB_SECONDS=3"}, "render_page", render);
  const auto own = helpers_in_job(stopped, heavy);
  ASSERT_FALSE(own.empty());
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  // The job started less than three seconds before the application stopped:
  // the helper's own limit is those seconds and the grace after them.
  EXPECT_TRUE(all_end_within(own, 3.0 + pool::kHelperLimitGrace.count() / 1000.0 + 2.0));
  ::kill(stopped, SIGKILL);
  ::waitpid(stopped, nullptr, 0);
  EXPECT_TRUE(all_end_within(own, 3.0));
}

namespace {

// Names in `folder` of our temporary files' one pattern.
std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> out;
  const std::regex ours(R"(\..*\.[0-9a-f]{12}\.kavro_tmp)");
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (std::regex_match(e.path().filename().string(), ours)) out.push_back(e.path().filename().string());
  return out;
}

size_t files_in_folder(const std::string& folder) {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

}  // namespace

// A split killed while it writes its parts leaves at most the one temporary
// file of the part it was writing; a later write into that folder removes
// what a killed run of ours left there once it is stale, whatever its target.
TEST(EnginePool, AKilledSplitLeavesAtMostOneTemporary) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string doc = text_pdf(dir.file("doc.pdf"), 400);
  const std::string out = dir.file("parts");
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal);
    // Each split into a folder of its own, so that each is stopped after
    // twenty parts of its own; the later writes go into the first one.
    const std::string parts = dir.file(signal == SIGKILL ? "parts" : "parts-term");
    std::filesystem::create_directories(parts);
    const pid_t split = start_invoke({}, "split_pdf", {{"path", doc}, {"outputDir", parts}});
    // Until twenty parts are there, or the split ended on its own (then it
    // failed, or wrote all 400 before this saw 20: either way not the case
    // this test is for).
    int status = 0;
    pid_t ended = 0;
    while (files_in_folder(parts) < 20 && (ended = ::waitpid(split, &status, WNOHANG)) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(ended, 0) << "the split ended before it was stopped, status " << status;
    ASSERT_EQ(::kill(split, signal), 0);
    ::waitpid(split, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_LE(temporaries_in(parts).size(), 1u);
    EXPECT_LT(files_in_folder(parts), 401u);  // killed before its end
    // Whatever is under a part's name is the whole part, though the parts
    // are made durable only at the job's end.
    for (const auto& e : std::filesystem::directory_iterator(parts)) {
      const std::string name = e.path().filename().string();
      if (name.find(".kavro_tmp") != std::string::npos) continue;
      const std::string bytes = read_bytes(e.path().string());
      EXPECT_NE(bytes.find("%%EOF", bytes.size() > 32 ? bytes.size() - 32 : 0), std::string::npos) << name;
    }
  }
  // What the killed runs left, made stale; left by killed writes of other
  // files long ago; and one just begun.
  auto left = [&](const std::string& name, int age_seconds) {
    const std::string path = out + "/" + name;
    write_bytes(path, "partial");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return path;
  };
  for (const auto& name : temporaries_in(out)) left(name, 3600);
  left(".doc_parte007.pdf.0123456789ab.kavro_tmp", 3600);
  left(".altro.pdf.ba9876543210.kavro_tmp", 3600);
  left(".altro.pdf.aaaaaaaaaaaa.kavro_tmp", 5);
  auto written = invoke("create_blank_pdf", {{"outputPath", out + "/nuovo.pdf"}, {"title", "x"}});
  ASSERT_TRUE(written.ok) << written.value.dump();
  EXPECT_EQ(temporaries_in(out), std::vector<std::string>{".altro.pdf.aaaaaaaaaaaa.kavro_tmp"});
}

namespace {

// A copy of a three-page document whose page tree has an intermediate
// /Pages node, with that node's header "N 0 obj" made "N 0 xxx".
std::string damaged_page_tree(const TempDir& dir) {
  PdfShape shape;
  shape.pages = 3;
  shape.inherit = true;
  write_pdf(dir.file("tree.pdf"), shape);
  damage_page_tree_node(dir.file("tree.pdf"), dir.file("tree-damaged.pdf"));
  return dir.file("tree-damaged.pdf");
}

// Every command that writes a PDF, on `path`, its outputs under `out`.
std::vector<std::pair<std::string, json>> writer_calls(const std::string& path, const std::string& out) {
  const json edit = {{"x", 72}, {"y", 676}, {"width", 100}, {"height", 14}, {"original_text", "alpha beta gamma"},
                     {"new_text", "delta"}, {"font_size", 12}, {"color", "#000000"}};
  return {
      {"insert_blank_page", {{"path", path}, {"afterIndex", 0}, {"outputPath", out + "/insert.pdf"}}},
      {"extract_pages", {{"path", path}, {"pages", {0, 1}}, {"outputPath", out + "/extract.pdf"}}},
      {"split_pdf", {{"path", path}, {"outputDir", out}}},
      {"merge_pdfs", {{"paths", {path, path}}, {"outputPath", out + "/merge.pdf"}}},
      {"reorder_pages", {{"path", path}, {"newOrder", {1, 0}}, {"outputPath", out + "/reorder.pdf"}}},
      {"flatten_annotations", {{"path", path}, {"annotations", json::array()}, {"outputPath", out + "/flat.pdf"}}},
      {"rotate_page", {{"path", path}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", out + "/rotate.pdf"}}},
      {"rotate_all_pages", {{"path", path}, {"degrees", 90}, {"outputPath", out + "/rotate-all.pdf"}}},
      {"delete_page", {{"path", path}, {"pageIndex", 0}, {"outputPath", out + "/delete.pdf"}}},
      {"compress_pdf", {{"path", path}, {"outputPath", out + "/compress.pdf"}}},
      {"export_page_image", {{"path", path}, {"pageIndex", 0}, {"scale", 0.3}, {"outputPath", out + "/page.png"}}},
      {"batch_process", {{"files", {path}}, {"operation", "export_images"}, {"outputDir", out + "/batch"}, {"params", {{"scale", 0.2}}}}},
      {"apply_text_edits", {{"path", out + "/edited.pdf"}, {"pageIndex", 0}, {"edits", {edit}}}},
  };
}

}  // namespace

// Every writer on damaged documents answers, in kavro-invoke as in the
// window's helpers: a success or an error, never the end of the process
// (PDFium's page insertion crashes on a damaged page tree, in a helper).
TEST(EnginePool, EveryWriterAnswersOnDamagedDocuments) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string plain = text_pdf(dir.file("plain.pdf"), 3);
  damage_xref_offsets(plain, dir.file("xref.pdf"));
  PdfShape streams;
  streams.pages = 2;
  streams.object_streams = true;
  write_pdf(dir.file("streams.pdf"), streams);
  damage_beyond_qpdf(dir.file("streams.pdf"), dir.file("broken.pdf"));
  const std::string whole = read_bytes(plain);
  write_bytes(dir.file("truncated.pdf"), whole.substr(0, whole.size() / 2));
  const std::vector<std::string> damaged = {damaged_page_tree(dir), dir.file("xref.pdf"), dir.file("broken.pdf"),
                                            dir.file("truncated.pdf")};
  size_t n = 0;
  for (const auto& path : damaged) {
    const std::string out = dir.file("out" + std::to_string(n++));
    std::filesystem::create_directories(out);
    for (const auto& [name, args] : writer_calls(path, out)) {
      if (name == "apply_text_edits") std::filesystem::copy_file(path, out + "/edited.pdf");
      auto run = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", name, args.dump()});
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << path << " " << name << " exit " << run.exit_code;
      EXPECT_FALSE(json::parse(run.out, nullptr, false).is_discarded()) << path << " " << name << ": " << run.out;
    }
  }
}

// The writers in helpers answer and write what they do in process.
TEST(EnginePool, WritersInHelpersAnswerAndWriteAsInProcess) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string plain = text_pdf(dir.file("plain.pdf"), 3);
  damage_xref_offsets(plain, dir.file("xref.pdf"));
  write_bytes(dir.file("not.pdf"), "not a pdf at all\n");
  const std::vector<std::string> inputs = {plain, dir.file("xref.pdf"), dir.file("not.pdf"), dir.file("missing.pdf")};
  auto run_all = [&](const std::string& out) {
    std::vector<std::string> answers;
    for (size_t d = 0; d < inputs.size(); ++d) {
      const std::string folder = out + "/" + std::to_string(d);
      std::filesystem::create_directories(folder);
      for (const auto& [name, args] : writer_calls(inputs[d], folder)) {
        if (name == "apply_text_edits" && std::filesystem::exists(inputs[d]))
          std::filesystem::copy_file(inputs[d], folder + "/edited.pdf");
        std::string text = canonical_text(invoke(name, args));
        for (size_t at; (at = text.find(out)) != std::string::npos;) text.replace(at, out.size(), "OUT");
        answers.push_back(name + " " + text);
      }
    }
    return answers;
  };
  const auto local = run_all(dir.file("local"));
  InstalledPool installed;
  const uint64_t before = (*installed).jobs_run();
  const auto pooled = run_all(dir.file("pooled"));
  EXPECT_EQ(pooled, local);
  EXPECT_GT((*installed).jobs_run(), before + 20);
  // PDFium gives every document it saves a new file identifier, and a new
  // one its time of creation.
  auto without_id = [](std::map<std::string, std::string> files) {
    const std::regex id(R"(/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\])"), made(R"(/CreationDate\(D:[^)]*\))");
    for (auto& [name, bytes] : files) bytes = std::regex_replace(std::regex_replace(bytes, id, "/ID[]"), made, "");
    return files;
  };
  const auto local_files = without_id(files_in(dir.file("local"))), pooled_files = without_id(files_in(dir.file("pooled")));
  ASSERT_EQ(pooled_files.size(), local_files.size());
  for (const auto& [name, bytes] : local_files) {
    ASSERT_TRUE(pooled_files.count(name)) << name;
    EXPECT_TRUE(pooled_files.at(name) == bytes) << name;
  }
}

// A file whose PDF begins after 2 GB of zeros is not a PDF, for every
// command that reads one: one verdict, and no output written.
TEST(EnginePool, APdfAfterGigabytesOfZerosIsNotAPdfForEveryCommand) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  const std::string pdf = read_bytes(text_pdf(dir.file("small.pdf"), 2));
  const std::string far = dir.file("far.pdf");
  {
    std::ofstream f(far, std::ios::binary);
    f.seekp(std::streamoff(2) << 30);  // sparse: nothing is written before
    f << pdf;
  }
  const std::string out = dir.file("out");
  std::filesystem::create_directories(out);
  auto calls = writer_calls(far, out);
  // Saving no annotations and a batch's images of a document without pages
  // read nothing and answer done.
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const auto& c) {
                               return c.first == "apply_text_edits" || c.first == "flatten_annotations" ||
                                      c.first == "batch_process";
                             }),
              calls.end());
  for (const auto& call : std::vector<std::pair<std::string, json>>{
           {"open_pdf", {{"path", far}}},
           {"get_bookmarks", {{"path", far}}},
           {"get_page_dimensions", {{"path", far}, {"pageIndex", 0}}},
           {"render_page", {{"path", far}, {"pageIndex", 0}, {"options", {{"scale", 0.5}}}}},
           {"extract_page_text", {{"path", far}, {"pageIndex", 0}}},
           {"search_pdf", {{"path", far}, {"query", "alpha"}, {"mode", "substring"}}},
           {"extract_document_pages", {{"request", {{"path", far}}}}},
           {"pdf_to_txt", {{"path", far}, {"outputPath", out + "/text.txt"}}},
           {"add_watermark", {{"path", far}, {"outputPath", out + "/mark.pdf"}, {"watermarkText", "X"}, {"fontSize", 20},
                              {"opacity", 0.5}, {"rotation", 0}, {"color", "#000000"}, {"position", "center"}}},
           {"encrypt_pdf", {{"path", far}, {"userPassword", "a"}, {"ownerPassword", "b"}, {"outputPath", out + "/lock.pdf"}}},
       })
    calls.push_back(call);
  for (const auto& [name, args] : calls) {
    auto run = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", name, args.dump()});
    EXPECT_EQ(run.exit_code, 1) << name << " " << run.out;
    const auto answer = json::parse(run.out, nullptr, false);
    const std::string message = answer.is_object() ? answer.value("message", "") : answer.dump();
    EXPECT_TRUE(message.find("non è un PDF") != std::string::npos || message.find("Il file non è un PDF") != std::string::npos)
        << name << " " << run.out;
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(out))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
}

namespace {

// A picture decoder helper that ends on a picture: the answer names the
// picture, never the PDF engine.
TEST(EnginePool, APictureThatEndsItsDecoderIsNamedNotThePdfEngine) {
  InstalledPool installed;
  TempDir dir;
  const std::string crash = std::string(pool::kTestCrashBytes) + std::string(64, 'x');
  write_bytes(dir.file("photo.png"), crash);
  const std::string doc = text_pdf(dir.file("doc.pdf"), 1);
  const std::string said = "il decodificatore si è interrotto leggendo l'immagine: contiene dati che non riesce a leggere";
  struct Case {
    const char* command;
    json args;
    std::string message, output;
  } cases[] = {
      {"images_to_pdf",
       {{"imagePaths", {dir.file("photo.png")}}, {"outputPath", dir.file("out.pdf")}, {"paperSize", "a4"}, {"margin", 0}},
       "Decodifica immagine fallita: photo.png: " + said, dir.file("out.pdf")},
      {"add_watermark",
       {{"path", doc}, {"outputPath", dir.file("marked.pdf")}, {"watermarkText", nullptr},
        {"watermarkImage", kavro_desktop_lib::base64::encode(crash)}, {"fontSize", 24}, {"opacity", 0.5}, {"rotation", 0},
        {"color", "#888888"}, {"position", "center"}},
       "Immagine non valida: " + said, dir.file("marked.pdf")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto a = invoke(c.command, c.args);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(message_of(a), c.message);
    EXPECT_FALSE(std::filesystem::exists(c.output));
  }
}

}  // namespace

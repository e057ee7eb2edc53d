#include <dlfcn.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "engine/bindings.h"
#include "engine/handles.h"
#include "tests/pdf_fixtures.h"

namespace bindings = kavro_pdf_engine::bindings;
using kavro_pdf_engine::Document;

namespace {

const bindings::Pdfium& require_pdfium() {
  kavro_test::ensure_pdfium_search_dirs();
  const bindings::Pdfium* p = bindings::pdfium();
  if (!p) {
    ADD_FAILURE() << "libpdfium.so not usable in " << kavro_test::resource_dir() << " (run scripts/setup)";
    std::abort();
  }
  return *p;
}

}  // namespace

TEST(PdfiumBinding, RealLibraryFromResourceFolderLoadsAndCountsPages) {
  const auto& p = require_pdfium();
  EXPECT_EQ(p.path, kavro_test::resource_dir() + "/libpdfium.so");
  EXPECT_TRUE(bindings::missing_functions(p.path).empty());

  kavro_test::TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("three.pdf"), 3);
  auto doc = Document::open_file(p, pdf);
  ASSERT_TRUE(doc.ok()) << doc.error().text;
  EXPECT_EQ(doc->page_count(), 3);
}

TEST(PdfiumBinding, SameInstanceOnEveryCall) {
  require_pdfium();
  EXPECT_EQ(bindings::pdfium(), bindings::pdfium());
}

TEST(PdfiumBinding, SecondSetOfSearchFoldersHasNoEffect) {
  kavro_test::ensure_pdfium_search_dirs();
  bindings::set_extra_search_dirs({"/nonexistent-kavro-folder"});
  ASSERT_EQ(bindings::extra_search_dirs(), std::vector<std::string>{kavro_test::resource_dir()});
  auto candidates = bindings::candidate_paths();
  ASSERT_GE(candidates.size(), 1u);
  EXPECT_EQ(candidates[0], kavro_test::resource_dir() + "/libpdfium.so");
  // Never a path relative to the working folder.
  for (const auto& c : candidates) EXPECT_EQ(c.front(), '/') << c;
}

TEST(PdfiumBinding, LibraryLackingFunctionsIsSkippedForTheNextCandidate) {
  const auto& real = require_pdfium();
  // A real shared library that loads but binds none of PDFium's functions.
  Dl_info info{};
  void* sym = ::dlsym(RTLD_DEFAULT, "zlibVersion");
  ASSERT_TRUE(sym && ::dladdr(sym, &info) && info.dli_fname);
  std::string not_pdfium = std::filesystem::canonical(info.dli_fname).string();
  EXPECT_FALSE(bindings::missing_functions(not_pdfium).empty());

  auto chosen = bindings::load_first_usable({"/nonexistent-kavro-folder/libpdfium.so", not_pdfium, real.path}, false);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->path, real.path);
  EXPECT_FALSE(bindings::load_first_usable({"/nonexistent-kavro-folder/libpdfium.so", not_pdfium}, false));
}

TEST(PdfiumBinding, DocumentsOpenedFromSeveralThreadsAtOnce) {
  const auto& p = require_pdfium();
  kavro_test::TempDir dir;
  std::string pdf = kavro_test::text_pdf(dir.file("five.pdf"), 5);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto doc = Document::open_file(p, pdf);
        if (!doc.ok() || doc->page_count() != 5) return;
        auto page = doc->load_page(i);
        if (!page.ok() || page->width() != 612.f) return;
      }
      ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 6);
}

TEST(PdfiumBinding, OpenErrorsCarryTheirCause) {
  const auto& p = require_pdfium();
  kavro_test::TempDir dir;
  auto missing = Document::open_file(p, dir.file("missing.pdf"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("os error 2"), std::string::npos) << missing.error().text;

  kavro_test::write_bytes(dir.file("junk.pdf"), "this is not a pdf");
  auto junk = Document::open_file(p, dir.file("junk.pdf"));
  ASSERT_FALSE(junk.ok());
  EXPECT_NE(junk.error().text.find("errore PDFium 3"), std::string::npos) << junk.error().text;
}

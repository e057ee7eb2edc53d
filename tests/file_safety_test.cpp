// What every command does with the files it is pointed at: a special file
// (FIFO, device) is refused at once instead of holding a worker for good, a
// copy or output is never more open than its source, and saves work for file
// names up to the folder's limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "engine/bindings.h"
#include "engine/handles.h"
#include "src/util/fs_util.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;
using nlohmann::json;
namespace fu = kavro_desktop_lib::fs_util;

namespace {

// Returns the permission bits alone. A failed stat gives 07777, a value the 0777 mask can never
// produce, so a missing file cannot pass for one with the expected mode.
mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 0777;
}

// Runs `call`; a call that blocks on the FIFO is released (a writer opens and
// closes it, so a waiting open or read returns) and reported as a failure.
Answer answer_without_hanging(const std::string& fifo, std::function<Answer()> call) {
  // Runs on its own thread so the wait can time out. The future's destructor would also wait for
  // that thread, which is why a stuck call has to be released and not just abandoned.
  auto pending = std::async(std::launch::async, std::move(call));
  if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the command waited on the FIFO " << fifo;
    // Up to 100 rounds of 100 ms, about ten seconds, because the command may open the FIFO more
    // than once and each wait needs a writer of its own.
    for (int i = 0; i < 100 && pending.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i) {
      // With O_NONBLOCK this open fails at once when nobody has the FIFO open for reading, where a
      // plain one would block the test too. Closing the descriptor then gives a waiting reader end
      // of file.
      int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  return pending.get();
}

json flatten_box() {
  return json::array({json{{"type", "rectangle"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.1}, {"width", 0.2},
                           {"height", 0.1}, {"color", "#ff0000"}}});
}

// Used only against the FIFO, where the command must refuse before reading a page, so "alpha"
// never has to match real text.
json text_edit() {
  return json::array({json{{"x", 72}, {"y", 678}, {"width", 100}, {"height", 14}, {"original_text", "alpha"},
                           {"new_text", "omega"}, {"font_size", 12}, {"color", "#000000"}}});
}

}  // namespace

TEST(SpecialFiles, EveryCommandRefusesAFifoAtOnce) {
  TempDir dir;
  std::string fifo = dir.file("pipe.pdf");
  // Mode 0600 lets the test's own user read and write the FIFO, so a refusal comes from the file's
  // type and not from its permissions.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string out = dir.file("out.pdf");
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"apply_text_edits", {{"path", fifo}, {"pageIndex", 0}, {"edits", text_edit()}}},
      {"flatten_annotations", {{"path", fifo}, {"annotations", flatten_box()}}},
      {"flatten_annotations", {{"path", fifo}, {"annotations", flatten_box()}, {"outputPath", out}}},
      {"open_pdf", {{"path", fifo}}},
      {"copy_file", {{"path", fifo}, {"outputPath", out}}},
      {"file_sha256", {{"path", fifo}}},
      {"rotate_page", {{"path", fifo}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", fifo}}},
      {"verify_pdf_signature", {{"path", fifo}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    Answer a = answer_without_hanging(fifo, [&] { return invoke(c.command, c.args); });
    EXPECT_FALSE(a.ok) << a.value.dump();
    // The wording, "is not a regular file", is checked because a bare failure could also come from
    // a bad argument or an unreadable PDF.
    EXPECT_NE(message_of(a).find("non è un file regolare"), std::string::npos) << message_of(a);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(SpecialFiles, ReadersRefuseWhatIsNotARegularFile) {
  // The path check comes first, but the file may be swapped after it: the
  // readers themselves look at what they opened.
  TempDir dir;
  std::string fifo = dir.file("pipe.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each path goes wrong differently for a careless reader: opening the FIFO waits for a writer,
  // /dev/zero never ends, and a directory can be opened but not read as a file.
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.path()}) {
    SCOPED_TRACE(path);
    auto read = std::async(std::launch::async, [&] { return fu::read_file(path); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(read.get().ok());
    ensure_pdfium_search_dirs();
    // Without the PDFium library the read_file checks still run; only the Document part is left
    // out.
    if (const auto* api = kavro_pdf_engine::bindings::pdfium()) {
      auto doc = std::async(std::launch::async, [&] { return kavro_pdf_engine::Document::open_file(*api, path).ok(); });
      ASSERT_EQ(doc.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      EXPECT_FALSE(doc.get());
    }
  }
  std::string regular = text_pdf(dir.file("a.pdf"), 1);
  auto in = fu::open_input(regular);
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(in->size(), std::filesystem::file_size(regular));
  // The descriptor handed out for a regular file must be in ordinary blocking mode, whatever flags
  // were used to open it.
  EXPECT_EQ(::fcntl(in->fd(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(OutputPermissions, NeverMoreOpenThanTheSource) {
  TempDir dir;
  ensure_pdfium_search_dirs();
  if (!kavro_pdf_engine::bindings::pdfium()) GTEST_SKIP() << "PDFium library not found in resources/";
  std::string priv = text_pdf(dir.file("private.pdf"), 2);
  std::string open = text_pdf(dir.file("open.pdf"), 1);
  // chmod sets the exact modes whatever the umask of the test run.
  ASSERT_EQ(::chmod(priv.c_str(), 0600), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  std::filesystem::create_directory(dir.file("parts"));
  // merge_pdfs lists the open file first and the private one second, so its 0600 result shows that
  // the strictest source decides, not the first.
  struct Case {
    const char* command;
    json args;
    std::string output;
  } cases[] = {
      {"copy_file", {{"path", priv}, {"outputPath", dir.file("copy.pdf")}}, dir.file("copy.pdf")},
      {"extract_pages", {{"path", priv}, {"pages", {1}}, {"outputPath", dir.file("x.pdf")}}, dir.file("x.pdf")},
      {"merge_pdfs", {{"paths", {open, priv}}, {"outputPath", dir.file("m.pdf")}}, dir.file("m.pdf")},
      {"rotate_page", {{"path", priv}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", dir.file("r.pdf")}},
       dir.file("r.pdf")},
      {"insert_blank_page", {{"path", priv}, {"afterIndex", 0}, {"outputPath", dir.file("b.pdf")}}, dir.file("b.pdf")},
      {"encrypt_pdf", {{"path", priv}, {"userPassword", "u"}, {"ownerPassword", "o"}, {"outputPath", dir.file("e.pdf")}},
       dir.file("e.pdf")},
      {"split_pdf", {{"path", priv}, {"outputDir", dir.file("parts")}}, dir.file("parts/private_parte001.pdf")},
      {"add_watermark",
       {{"path", priv}, {"outputPath", dir.file("w.pdf")}, {"watermarkText", "BOZZA"}, {"fontSize", 40},
        {"opacity", 0.3}, {"rotation", 45}, {"color", "#888888"}, {"position", "center"}},
       dir.file("w.pdf")},
      {"export_page_image", {{"path", priv}, {"pageIndex", 0}, {"scale", 1}, {"outputPath", dir.file("p.png")}},
       dir.file("p.png")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Answer a = invoke(c.command, c.args);
    ASSERT_TRUE(a.ok) << a.value.dump();
    // Exact equality also catches an output that came out too strict for its owner to read or
    // write.
    EXPECT_EQ(mode_of(c.output), 0600u);
  }
  // An open source keeps the usual mode of a new file; a replaced file keeps its own.
  ASSERT_TRUE(invoke("copy_file", {{"path", open}, {"outputPath", dir.file("copy2.pdf")}}).ok);
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value straight
  // back. With umask 022 the source's 0644 stays 0644; with 077 the expected mode becomes 0600.
  EXPECT_EQ(mode_of(dir.file("copy2.pdf")), mode_of(open) & (0777 & ~[] {
                                                mode_t u = ::umask(0);
                                                ::umask(u);
                                                return u;
                                              }()));
  // 0640 differs from the source's 0644, so finding it again after the second copy shows that the
  // replaced file's mode was kept.
  ASSERT_EQ(::chmod(dir.file("copy2.pdf").c_str(), 0640), 0);
  ASSERT_TRUE(invoke("copy_file", {{"path", open}, {"outputPath", dir.file("copy2.pdf")}}).ok);
  EXPECT_EQ(mode_of(dir.file("copy2.pdf")), 0640u);
}

TEST(LongNames, SavesWorkUpToTheFolderLimit) {
  TempDir dir;
  ensure_pdfium_search_dirs();
  if (!kavro_pdf_engine::bindings::pdfium()) GTEST_SKIP() << "PDFium library not found in resources/";
  // The limit counts the bytes of a single name, not of the whole path. The assertion guarantees
  // that the longest name below, 255 bytes, is allowed in this folder.
  const long name_max = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
  ASSERT_GE(name_max, 255);
  std::string source = text_pdf(dir.file("source.pdf"), 2);
  // At 255 bytes the name fills the usual limit, so a temporary name made by adding even one byte
  // to it could not be created.
  for (size_t length : {237u, 238u, 246u, 254u, 255u}) {
    SCOPED_TRACE(length);
    // The extension takes 4 of the bytes: length 237 gives 233 letters plus ".pdf".
    std::string name = std::string(length - 4, 'n') + ".pdf";
    std::string path = dir.file(name);
    ASSERT_TRUE(invoke("copy_file", {{"path", source}, {"outputPath", path}}).ok);
    // Input and output are the same path, so the save has to replace the very file it read.
    Answer rotated = invoke("rotate_page", {{"path", path}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", path}});
    ASSERT_TRUE(rotated.ok) << rotated.value.dump();
    EXPECT_EQ(pdfinfo_rotations(path), (std::vector<int>{90, 0}));
    Answer flat = invoke("flatten_annotations", {{"path", path}, {"annotations", flatten_box()}});
    ASSERT_TRUE(flat.ok) << flat.value.dump();
    EXPECT_TRUE(qpdf_check_clean(path));
  }
  // Only the two copies per length remain: no temporary file was left.
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  // source.pdf and one file for each of the five lengths make 6; a leftover temporary file would
  // raise the count.
  EXPECT_EQ(files, 6u);
}

// The two dots and "TAG" take 5 bytes, so a limit of 255 leaves 250 for the name, exactly 125
// whole "è". A limit of 254 leaves 249, which would split the next letter, so the cut falls back
// to 248.
TEST(LongNames, TemporaryNamesFitAndKeepCharactersWhole) {
  std::string accents;  // "è" is two bytes: a cut inside one backs up to its start
  for (int i = 0; i < 127; ++i) accents += "\xc3\xa8";
  struct Case {
    std::string name;
    size_t limit;
    std::string expected;
  } cases[] = {
      {"short.pdf", 255, ".short.pdf.TAG"},
      {std::string(255, 'a'), 255, "." + std::string(250, 'a') + ".TAG"},
      {accents + "x", 255, "." + accents.substr(0, 250) + ".TAG"},
      {accents, 254, "." + accents.substr(0, 248) + ".TAG"},
  };
  for (const auto& c : cases) {
    std::string got = fu::sibling_temp_name(c.name, "TAG", c.limit);
    EXPECT_LE(got.size(), c.limit);
    EXPECT_EQ(got, c.expected);
  }
}

// The digest of a file's bytes, as openssl gives it: empty, one byte, and
// sizes around the read buffer (64 KiB) and across several reads.
TEST(FileDigest, IsTheSha256OfEveryByte) {
  TempDir dir;
  // The last size needs three full 64 KiB reads and a short one of 17 bytes.
  const size_t sizes[] = {0, 1, 65535, 65536, 65537, 3 * 65536 + 17};
  for (size_t size : sizes) {
    std::string bytes(size, '\0');
    // Since 131 is odd, the pattern runs through all 256 byte values before repeating, zero and
    // newline included, so text-style handling of the content would change the digest.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) & 0xff);
    std::string path = dir.file("f" + std::to_string(size) + ".pdf");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command reads it.
    std::ofstream(path, std::ios::binary) << bytes;
    Answer a = invoke("file_sha256", {{"path", path}});
    ASSERT_TRUE(a.ok) << size << " " << a.value.dump();
    // The -r form prints the digest first and the file name after it; a SHA-256 is 32 bytes, hence
    // the first 64 hex characters.
    std::string openssl = run_command({"openssl", "dgst", "-sha256", "-r", path}).out;
    EXPECT_EQ(a.value.get<std::string>(), openssl.substr(0, 64)) << size;
  }
  // Same size, same time of change, one byte changed: another digest.
  std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
  std::ofstream(a, std::ios::binary) << "%PDF-1.4 uno";
  std::ofstream(b, std::ios::binary) << "%PDF-1.4 due";
  EXPECT_NE(invoke("file_sha256", {{"path", a}}).value, invoke("file_sha256", {{"path", b}}).value);
  // A missing file must be an error and not the digest of empty input, which is a valid answer for
  // the file of size 0 above.
  Answer missing = invoke("file_sha256", {{"path", dir.file("missing.pdf")}});
  EXPECT_FALSE(missing.ok);
}

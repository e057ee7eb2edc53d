/*
 * Checks the command surface on three levels: the static table, strict decoding of JSON arguments
 * against a table entry, and whole calls through a dispatcher or the kavro-invoke program.
 * Decoding cases are tables of command, arguments and exact expected text, run through
 * decode_error, so wording is part of what is fixed here. Dispatcher tests build their own app
 * handle, auth state, pending file and pool, and share nothing between them. The last test forks a
 * child, because lowering the address-space limit in the test process would starve the tests that
 * run after it.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "engine/address_sanitizer.h"
#include "src/command_surface.h"
#include "src/startup.h"
#include "src/util/worker_pool.h"
#include "tests/pdf_fixtures.h"

namespace kc = kavro_desktop_lib::commands;
using kavro_desktop_lib::AuthState;
using kavro_desktop_lib::NullAppHandle;
using kavro_desktop_lib::PendingFile;
using kavro_desktop_lib::Result;
using kavro_desktop_lib::WorkerPool;
using nlohmann::json;

namespace {

// Decodes `args` for `command` and answers the surface's error text, or "" on success.
std::string decode_error(const char* command, const json& args) {
  const kc::CommandEntry* entry = kc::find_entry(command);
  EXPECT_NE(entry, nullptr) << command;
  std::string err;
  // The decoded arguments are dropped: callers compare nothing but the outcome and the text left
  // in err.
  auto r = kc::decode_args(*entry, kc::Payload::of(args), &err);
  return r.ok() ? "" : err;
}

}  // namespace

TEST(CommandSurface, TableHoldsAll53CommandsOnceWithOneSynchronous) {
  const auto& table = kc::command_table();
  // The row count alone would miss a duplicate, so the names also go into a set: 53 rows with one
  // name repeated would leave 52 names at the check below.
  ASSERT_EQ(table.size(), 53u);
  std::set<std::string> names;
  int sync = 0;
  for (const auto& entry : table) {
    names.insert(entry.name);
    // Both bounds are inclusive and are reached: "logout" has 6 characters and
    // "get_text_block_at_position" has 26. A new command with a shorter or longer name has to move
    // them.
    EXPECT_GE(std::string(entry.name).size(), 6u);
    EXPECT_LE(std::string(entry.name).size(), 26u);
    // The flag counts as 0 or 1, so the sum is the number of synchronous commands; with the total
    // fixed at 1, the lookup below identifies which one it is.
    sync += entry.synchronous;
  }
  EXPECT_EQ(names.size(), 53u);
  EXPECT_EQ(sync, 1);
  EXPECT_TRUE(kc::find_entry("take_pending_file")->synchronous);
  // First and last row pin the table's own order, which is not alphabetical: apply_redactions
  // would sort ahead of create_share_link.
  EXPECT_EQ(std::string(table.front().name), "create_share_link");
  EXPECT_EQ(std::string(table.back().name), "take_pending_file");
}

TEST(CommandSurface, DecodesStrictlyAndNamesTheFirstFailingKey) {
  struct Case {
    const char* command;
    json args;
    // Full text of the expected error; empty means the arguments must decode.
    std::string error;
  };
  // "invalid value" is a number of the right kind outside the range, "invalid type" is another
  // kind of JSON value. For degrees, a u16, the largest legal value is 65535, so 65536 fails by
  // one; copies fails the same way at 4294967296, which is 2^32. An integer is accepted where an
  // f32 is wanted (pdfX 1), but a numeric string is not. Optional keys may be absent or null,
  // while batch_process needs the key params to be present even though its value may be null.
  // Unknown keys are ignored, as the logout case shows.
  const Case cases[] = {
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", "b.pdf"}}, ""},
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", 0}, {"degrees", -90}, {"outputPath", "b.pdf"}},
       "invalid args `degrees` for command `rotate_page`: invalid value: integer `-90`, expected u16"},
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", 0}, {"degrees", 65536}, {"outputPath", "b.pdf"}},
       "invalid args `degrees` for command `rotate_page`: invalid value: integer `65536`, expected u16"},
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", 1.5}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `pageIndex` for command `rotate_page`: invalid type: floating point `1.5`, expected u32"},
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", "3"}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `pageIndex` for command `rotate_page`: invalid type: string \"3\", expected u32"},
      // Floats and strings are described as the reader prints them: no exponent, Rust-style escapes.
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", 1e20}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `pageIndex` for command `rotate_page`: invalid type: floating point `100000000000000000000.0`, "
       "expected u32"},
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", 2e-7}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `pageIndex` for command `rotate_page`: invalid type: floating point `0.0000002`, expected u32"},
      {"rotate_page", {{"path", "a.pdf"}, {"pageIndex", "a\x01\"\\b\n\t\u00e8"}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `pageIndex` for command `rotate_page`: invalid type: string \"a\\u{1}\\\"\\\\b\\n\\t\u00e8\", "
       "expected u32"},
      {"rotate_page", {{"path", 5}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `path` for command `rotate_page`: invalid type: integer `5`, expected a string"},
      {"rotate_page", {{"path", nullptr}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", "b.pdf"}},
       "invalid args `path` for command `rotate_page`: invalid type: null, expected a string"},
      {"split_pdf", {{"path", "a.pdf"}, {"outputDir", "/tmp"}}, ""},
      {"split_pdf", {{"path", "a.pdf"}, {"outputDir", "/tmp"}, {"mode", nullptr}}, ""},
      {"split_pdf", {{"path", "a.pdf"}, {"outputDir", "/tmp"}, {"everyN", -1}},
       "invalid args `everyN` for command `split_pdf`: invalid value: integer `-1`, expected u32"},
      {"get_text_block_at_position", {{"path", "a"}, {"pageIndex", 0}, {"pdfX", 1}, {"pdfY", 2.5}}, ""},
      {"get_text_block_at_position", {{"path", "a"}, {"pageIndex", 0}, {"pdfX", "1"}, {"pdfY", 2.5}},
       "invalid args `pdfX` for command `get_text_block_at_position`: invalid type: string \"1\", expected f32"},
      {"merge_pdfs", {{"paths", {"a", 1}}, {"outputPath", "o"}},
       "invalid args `paths` for command `merge_pdfs`: invalid type: integer `1`, expected a string"},
      {"merge_pdfs", {{"paths", "a"}, {"outputPath", "o"}},
       "invalid args `paths` for command `merge_pdfs`: invalid type: string \"a\", expected a sequence"},
      {"print_pdf", {{"path", "a"}, {"copies", 1}}, ""},
      {"print_pdf", {{"path", "a"}, {"pages", {1, 2}}, {"copies", 4294967296LL}},
       "invalid args `copies` for command `print_pdf`: invalid value: integer `4294967296`, expected u32"},
      {"batch_process", {{"files", json::array()}, {"operation", "rotate"}, {"outputDir", "/tmp"}},
       "invalid args `params` for command `batch_process`: command batch_process missing required key params"},
      {"batch_process", {{"files", json::array()}, {"operation", "rotate"}, {"outputDir", "/tmp"}, {"params", nullptr}}, ""},
      // The first key in reading order decides, even when later keys are missing too.
      {"rotate_page", {{"path", "a.pdf"}},
       "invalid args `pageIndex` for command `rotate_page`: command rotate_page missing required key pageIndex"},
      // Secrets are never echoed back in an error.
      {"encrypt_pdf", {{"path", "a"}, {"userPassword", 123456}, {"ownerPassword", "o"}, {"outputPath", "b"}},
       "invalid args `userPassword` for command `encrypt_pdf`: invalid type: integer, expected a string"},
      {"read_certificate_info", {{"certificatePath", "c.p12"}, {"certificatePassword", {{"pw", "hunter2"}}}},
       "invalid args `certificatePassword` for command `read_certificate_info`: invalid type: map, expected a string"},
      {"logout", {{"anything", 1}}, ""},
      {"logout", json::array(), ""},
      {"get_home_dir", json::object(), ""},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the dumped
  // arguments tell which case of a repeated command failed.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
}

TEST(CommandSurface, BytesPayloadNamesTheFirstPageArgument) {
  std::string err;
  // A bytes payload has no keys to look up, so decoding stops at the first argument it asks for,
  // path, with a wording different from that of a missing key.
  auto r = kc::decode_args(*kc::find_entry("split_pdf"), kc::Payload::bytes(), &err);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(err, "invalid args `path` for command `split_pdf`: command split_pdf expected a value for key path but the "
                 "IPC call used a bytes payload");
  // A command without page arguments does not care.
  EXPECT_TRUE(kc::decode_args(*kc::find_entry("logout"), kc::Payload::bytes(), &err).ok());
}

TEST(CommandSurface, UnknownAndMiscasedNamesAreNotFound) {
  NullAppHandle app;
  AuthState auth;
  PendingFile pending;
  WorkerPool pool(2);
  // The state objects and the pool are declared before the dispatcher, so they are destroyed after
  // it and stay valid for as long as it can use them.
  kc::Dispatcher dispatcher({app, auth, pending, kavro_test::test_system()}, pool);
  // Lookup is exact and case-sensitive. The list also leaves the 6 to 26 character range on both
  // sides, with "x", the empty name and one of 36 characters.
  for (const char* name : {"nosuch", "TAKE_PENDING_FILE", "Take_pending_file", "x", "", "a_name_that_is_far_too_long_to_match"}) {
    auto reply = dispatcher.invoke_blocking(name, kc::Payload::of(json::object()));
    EXPECT_FALSE(reply.ok);
    // The error is a plain JSON string with the name put in unchanged; for the empty name that
    // leaves two spaces in a row, "Command  not found".
    EXPECT_EQ(reply.value, json(std::string("Command ") + name + " not found"));
  }
}

TEST(CommandSurface, TakePendingFileAnswersOnceThenNull) {
  NullAppHandle app;
  AuthState auth;
  PendingFile pending;
  WorkerPool pool(2);
  kc::Dispatcher dispatcher({app, auth, pending, kavro_test::test_system()}, pool);
  // Stored after the dispatcher was built, so the answer below also shows that the dispatcher
  // works on this very object and not on a snapshot taken at construction.
  pending.store("/tmp/a.pdf");
  auto first = dispatcher.invoke_blocking("take_pending_file", kc::Payload::of(json::object()));
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.value, json("/tmp/a.pdf"));
  // The bytes payload is accepted because the command reads no page arguments. The first call
  // emptied the slot, so this one succeeds with null instead of failing.
  auto second = dispatcher.invoke_blocking("take_pending_file", kc::Payload::bytes());
  EXPECT_TRUE(second.ok);
  EXPECT_TRUE(second.value.is_null());
}

TEST(CommandSurface, RegisteredCommandsAreAllInTheTable) {
  // One direction only: a registered command missing from the table fails here, while a table row
  // without a registered body does not.
  for (const auto& name : kc::registered_commands()) EXPECT_NE(kc::find_entry(name), nullptr) << name;
}

// Every command that writes a file holds the files it reads and writes for
// the whole run (the in-place writers without an output argument included);
// readers hold none, so they never wait for a writer.
TEST(CommandSurface, EveryWriterHoldsItsFilesAndNoReaderDoes) {
  for (const auto& entry : kc::command_table()) {
    // apply_text_edits writes back into the file it reads and so declares no output key; it has to
    // be named here, or the rule below would take it for a reader.
    bool writes = std::string(entry.name) == "apply_text_edits";
    // The keys come from the table's declared arguments, not from a call, so a new command with an
    // output argument is expected to be a writer as soon as its row exists.
    for (const auto& arg : entry.args) writes |= std::string(arg.key) == "outputPath" || std::string(arg.key) == "outputDir";
    if (std::string(entry.name) == "batch_process") writes = false;  // each of its files holds its own
    // Equality checks both mistakes at once: a writer that holds no files, and a reader that would
    // wait for no reason.
    EXPECT_EQ(kc::is_file_writer(entry.name), writes) << entry.name;
  }
  // The order is fixed too: path, then outputPath, then the entries of paths. It is not the order
  // of the JSON object, whose keys nlohmann sorts with outputPath first.
  EXPECT_EQ(kc::files_of({{"path", "/a.pdf"}, {"paths", {"/b.pdf", "/c.pdf"}}, {"outputPath", "/d.pdf"}}),
            (std::vector<std::string>{"/a.pdf", "/d.pdf", "/b.pdf", "/c.pdf"}));
}

TEST(CommandSurface, KavroInvokePrintsEveryAnswerAsJson) {
  const std::string invoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  // A new process starts with no pending file, so the command succeeds with null, printed as JSON
  // with a newline.
  auto none = kavro_test::run_command({invoke, "take_pending_file", "{}"});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "null\n");
  auto missing = kavro_test::run_command({invoke, "nosuch", "{}"});
  // Failures go to standard output as well, as a quoted JSON string; the exit code is what
  // separates them from answers.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "\"Command nosuch not found\"\n");
  // A name that is not UTF-8 still gets its answer, as JSON text.
  auto garbled = kavro_test::run_command({invoke, "bad\xff\xfename", "{}"});
  EXPECT_EQ(garbled.exit_code, 1);
  // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8, so two bad
  // bytes turn into six output bytes.
  EXPECT_EQ(garbled.out, "\"Command bad\xef\xbf\xbd\xef\xbf\xbdname not found\"\n");
}

// Every number from outside goes through the two float readers: a value that
// would overflow an f32 (and so reach a file as an infinity) or that is beyond
// any page's reach is refused, in plain arguments and inside records alike.
TEST(CommandSurface, NonFiniteAndAbsurdNumbersAreArgumentErrors) {
  // These base values are valid, and each refused case below changes a single field, so the error
  // can have no other cause. Keys inside records use snake_case, unlike the camelCase argument
  // names.
  const json area = {{"page", 0}, {"x", 0.1}, {"y", 0.1}, {"width", 0.2}, {"height", 0.1}, {"color", "#000000"}};
  const json annot = {{"type", "rectangle"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.1},
                      {"width", 0.2},        {"height", 0.1},   {"color", "#000000"}};
  const json edit = {{"x", 1}, {"y", 1}, {"width", 10}, {"height", 10}, {"original_text", "a"},
                     {"new_text", "b"}, {"font_size", 12}, {"color", "#000000"}};
  const json watermark = {{"path", "a"}, {"outputPath", "b"}, {"watermarkText", "W"}, {"fontSize", 40},
                          {"opacity", 0.3}, {"rotation", 45}, {"color", "#000000"}, {"position", "center"}};
  const json sign = {{"path", "a"}, {"outputPath", "b"}, {"certificatePath", "c"}, {"certificatePassword", "p"},
                     {"sigPage", 0}, {"sigX", 0.55}, {"sigY", 0.85}, {"sigWidth", 0.4}, {"sigHeight", 0.12}};
  struct Case {
    const char* command;
    json args;
    const char* key;  // the argument the error names; nullptr: accepted
  };
  // Takes the object by value, so the shared bases stay untouched, and it adds the key when the
  // base lacks it, as with scale, points and stroke_width.
  auto with = [](json j, const std::string& key, json v) {
    j[key] = std::move(v);
    return j;
  };
  // A bad number inside a record is reported under the argument that holds the record, so these
  // cases expect redactions or annotations and not the inner field name.
  auto area_with = [&](const char* k, double v) { return json{{"path", "a"}, {"outputPath", "b"}, {"redactions", {with(area, k, v)}}}; };
  auto annot_with = [&](const char* k, json v) { return json{{"path", "a"}, {"annotations", {with(annot, k, v)}}}; };
  // The largest finite f32 is about 3.4e38, so 3.5e38 is an ordinary double that overflows only
  // when narrowed. The general limit is one million either way and inclusive: sigWidth 1e6 passes,
  // while rotation 1e7 and x -2e6 do not. Opacity has the tighter range 0 to 1, also inclusive.
  // The points case puts its bad number in the second point, so the check has to walk nested
  // lists.
  const Case cases[] = {
      {"add_watermark", watermark, nullptr},
      {"add_watermark", with(watermark, "opacity", 1e39), "opacity"},   // an f32 infinity: /CA inf
      {"add_watermark", with(watermark, "opacity", -1e300), "opacity"},
      {"add_watermark", with(watermark, "fontSize", 3.5e38), "fontSize"},
      {"add_watermark", with(watermark, "rotation", 1e7), "rotation"},
      {"add_watermark", with(watermark, "scale", 1e9), "scale"},
      {"add_watermark", with(watermark, "opacity", 1.5), "opacity"},   // an opacity is 0 to 1
      {"add_watermark", with(watermark, "opacity", 1), nullptr},
      {"sign_pdf_x509", sign, nullptr},
      {"sign_pdf_x509", with(sign, "sigX", -1e300), "sigX"},            // /Rect [-inf ...]
      {"sign_pdf_x509", with(sign, "sigHeight", 1e308), "sigHeight"},
      {"sign_pdf_x509", with(sign, "sigWidth", 1e6), nullptr},
      {"apply_redactions", area_with("width", 0.5), nullptr},
      {"apply_redactions", area_with("width", 1e300), "redactions"},    // 300-digit reals
      {"apply_redactions", area_with("x", -2e6), "redactions"},
      {"flatten_annotations", annot_with("x", 1e39), "annotations"},   // an f32 infinity turned into 0
      {"flatten_annotations", annot_with("opacity", 1e30), "annotations"},
      {"flatten_annotations", annot_with("points", json{{0.1, 0.2}, {1e39, 0.3}}), "annotations"},
      {"flatten_annotations", annot_with("stroke_width", 2), nullptr},
      {"apply_text_edits", {{"path", "a"}, {"pageIndex", 0}, {"edits", {with(edit, "font_size", 1e39)}}}, "edits"},
      {"get_text_block_at_position", {{"path", "a"}, {"pageIndex", 0}, {"pdfX", 1e20}, {"pdfY", 2}}, "pdfX"},
      {"export_page_image", {{"path", "a"}, {"pageIndex", 0}, {"scale", 1e39}, {"outputPath", "b"}}, "scale"},
      {"render_page", {{"path", "a"}, {"pageIndex", 0}, {"options", {{"scale", -1e39}}}}, "options"},
      {"images_to_pdf", {{"imagePaths", {"a"}}, {"outputPath", "b"}, {"paperSize", "A4"}, {"margin", 1e300}}, "margin"},
  };
  for (const auto& c : cases) {
    std::string err = decode_error(c.command, c.args);
    if (!c.key) {
      EXPECT_EQ(err, "") << c.command << " " << c.args.dump();
      continue;
    }
    // rfind with position 0 can match at the start alone, so this is a prefix test. The printed
    // number that follows is left out of the comparison.
    EXPECT_EQ(err.rfind(std::string("invalid args `") + c.key + "` for command `" + c.command + "`: invalid value: ", 0), 0u)
        << c.command << " " << c.args.dump() << ": " << err;
    // The choice goes by the argument named in the error. The annotation whose opacity is 1e30 is
    // reported under annotations and is therefore expected to quote the general range.
    const bool opacity = std::string(c.key) == "opacity";
    EXPECT_NE(err.find(opacity ? "expected an opacity between 0 and 1" : "between -1000000 and 1000000"), std::string::npos) << err;
  }
}

// A command that runs out of memory answers its own heading and the cause
// in words, never the library's "std::bad_alloc"; every command has a heading.
TEST(CommandSurface, RunningOutOfMemoryAnswersTheCommandsOwnMessage) {
  for (const auto& entry : kc::command_table()) {
    std::string text = kc::out_of_memory_text(entry.name);
    // "Operazione fallita" is the generic heading; a text that starts with it means the command
    // was added without a heading of its own.
    EXPECT_EQ(text.rfind("Operazione fallita", 0), std::string::npos) << entry.name << " has no heading of its own";
    EXPECT_NE(text.find(": memoria insufficiente, "), std::string::npos) << text;
  }
  EXPECT_EQ(kc::out_of_memory_text("pdf_to_txt"),
            "Esportazione in testo fallita: memoria insufficiente, il documento richiede più memoria di quella che il "
            "sistema concede");
#ifdef KAVRO_ASAN
  // AddressSanitizer reserves a huge range of address space for its shadow memory, so a limit of
  // this kind cannot work there. The skip returns from the test, but the text checks above have
  // already run.
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#else
  // A real allocation refused by the system, in a child whose address space
  // ends a little past what it already uses.
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"pdf_to_txt", {{"path", "/a.pdf"}, {"outputPath", "/a.txt"}}},
      {"rotate_page", {{"path", "/a.pdf"}, {"pageIndex", 0}, {"degrees", 90}, {"outputPath", "/a.pdf"}}},
      {"merge_pdfs", {{"paths", {"/a.pdf", "/b.pdf"}}, {"outputPath", "/c.pdf"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The child sends its reply back through this pipe, since nothing it changes in memory after
    // the fork reaches the parent.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      // VmSize is given in kB. The prefix is 7 characters long, and stoull skips the blanks after
      // it and stops before the unit.
      unsigned long long vm_kb = 0;
      std::ifstream status("/proc/self/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) vm_kb = std::stoull(line.substr(7));
      // Kilobytes become bytes by the shift of 10, plus 256 MiB of headroom. A VmSize of 200000 kB
      // gives 204800000 + 268435456 = 473235456 bytes. Too little headroom would make the set-up
      // below fail before the body is reached.
      rlimit limit{(vm_kb << 10) + (256ull << 20), (vm_kb << 10) + (256ull << 20)};
      ::setrlimit(RLIMIT_AS, &limit);
      NullAppHandle app;
      AuthState auth;
      PendingFile pending;
      kc::Supplied supplied{app, auth, pending, kavro_test::test_system()};
      // Stands in for the command's real body, so the allocation fails at a known place while the
      // command name still selects the message.
      kc::CommandBody body = [](const kc::Args&, const kc::Supplied&) -> Result<json> {
        // 1 GiB cannot fit in 256 MiB of headroom, so the string throws std::bad_alloc. If the
        // limit were not in force, the child would answer "ok 1073741824" and the comparison at
        // the end would fail.
        std::string page(size_t(1) << 30, 'x');
        return json(page.size());
      };
      auto reply = kc::run_command(*kc::find_entry(c.command), body, kc::Payload::of(c.args), supplied);
      // The prefix carries reply.ok through the pipe. The child then leaves with _exit, which
      // skips exit handlers and does not flush output buffers copied from the parent a second
      // time.
      std::string out = (reply.ok ? "ok " : "error ") + reply.value.dump();
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    // Reads until end of file, which arrives only because the parent closed its own write end
    // first; otherwise the loop would wait for ever. Draining the pipe before waitpid also keeps
    // the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // nlohmann dumps object keys in sorted order, so comparing text with text does not depend on
    // the order written here.
    json want = {{"kind", "pdf"}, {"code", "pdf"}, {"message", kc::out_of_memory_text(c.command)}};
    EXPECT_EQ(got, "error " + want.dump());
  }
#endif
}

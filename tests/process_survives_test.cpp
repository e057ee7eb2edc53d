// What bad input may cost: an answer, never the process. Every input is made
// here; the commands run through kavro-invoke, the window's dispatcher in a
// process of its own, so a crash, an abort or a hang shows as what it is.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "src/util/at_once.h"
#include "src/util/base64.h"
#include "src/util/worker_pool.h"
#include "tests/pdf_fixtures.h"

namespace at_once = kavro_desktop_lib::at_once;
using kavro_desktop_lib::WorkerPool;
using kavro_test::TempDir;
using nlohmann::json;

namespace {

struct Run {
  int exit_code;
  json answer;
};

// kavro-invoke under a hard limit: a hang is killed, and shows as no answer.
Run invoke_process(const std::string& command, const std::string& args) {
  auto out = kavro_test::run_command({"timeout", "-s", "KILL", "300", std::string(KAVRO_BUILD_DIR) + "/kavro-invoke",
                                      command, args});
  Run run{out.exit_code, json::parse(out.out, nullptr, false)};
  return run;
}

json watermark_args(const std::string& in, const std::string& out) {
  return {{"path", in},        {"outputPath", out}, {"watermarkText", "BOZZA"}, {"watermarkImage", nullptr},
          {"fontSize", 24},    {"opacity", 0.5},    {"rotation", 45},          {"color", "#888888"},
          {"position", "center"}, {"fontFamily", nullptr}, {"scale", nullptr}};
}

std::string message(const json& answer) {
  if (answer.is_object()) return answer.value("message", "");
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

}  // namespace

// A task that throws among many ends no thread and no process: the caller
// gets the exception once every thread has ended, and no item starts after
// it. On one thread that is exact; on several, items the others took while
// the exception was on its way still run (how many is the scheduler's), but
// none twice, and every item before it.
TEST(ThreadPools, ATaskThatThrowsAmongManyIsThatTasksFailure) {
  for (unsigned threads : {1u, 8u}) {
    std::atomic<uint32_t> done{0};
    try {
      at_once::run(500, threads, [&](uint32_t i) {
        if (i == 40) throw std::runtime_error("item 40 failed");
        ++done;
        return true;
      });
      ADD_FAILURE() << "the exception was lost";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "item 40 failed");
    }
    if (threads == 1) {
      EXPECT_EQ(done.load(), 40u);
    } else {
      EXPECT_GE(done.load(), 40u);
      EXPECT_LE(done.load(), 499u);
    }
  }

  WorkerPool pool(2);
  for (int i = 0; i < 4; ++i) pool.post([] { throw std::runtime_error("a task's fault"); });
  std::promise<int> after;
  pool.post([&] { after.set_value(7); });
  EXPECT_EQ(after.get_future().get(), 7);
}

// Each of these inputs once ended or held the process; each now answers
// within the hard limit of invoke_process, the process alive to the end.
TEST(BadInput, EachAnswersWithTheProcessAlive) {
  TempDir dir;
  const std::string good = dir.file("good.pdf"), bad = dir.file("bad.pdf"), logo = dir.file("logo.png");
  kavro_test::write_bytes(good, kavro_test::outline_pdf("5 0 R"));
  kavro_test::write_bytes(bad, kavro_test::outline_pdf("2147483647 0 R"));
  // Named as a PNG, and a Radiance picture by its bytes.
  kavro_test::write_bytes(logo, kavro_test::truncated_radiance());
  const std::string logo_base64 = kavro_desktop_lib::base64::encode(kavro_test::truncated_radiance());
  std::string deep = "\"/a.pdf\"";
  for (int i = 0; i < 60000; ++i) deep = "[" + deep;
  deep += std::string(60000, ']');

  // What the damaged file answers alone is what the batch lists for it.
  auto alone = invoke_process("add_watermark", watermark_args(bad, dir.file("alone.pdf")).dump());
  ASSERT_EQ(alone.exit_code, 1) << alone.answer.dump();
  const json bad_error = alone.answer;
  ASSERT_TRUE(bad_error.is_object()) << bad_error.dump();

  json image_watermark = watermark_args(good, dir.file("image.pdf"));
  image_watermark["watermarkText"] = nullptr;
  image_watermark["watermarkImage"] = logo_base64;
  json signature = {{"type", "signature"}, {"page_index", 0}, {"x", 0.1}, {"y", 0.1}, {"width", 0.3}, {"height", 0.1},
                    {"color", "#000000"}, {"signature_data", "data:image/png;base64," + logo_base64}};

  struct Case {
    const char* what;
    const char* command;
    std::string args;
    int exit_code;
    std::string message;  // the answer's message; empty: not checked here
  };
  const std::vector<Case> cases = {
      {"a batch watermark with a file qpdf cannot stamp", "batch_process",
       json{{"files", {bad, good}}, {"operation", "watermark"}, {"outputDir", dir.file("out")}, {"params", {{"text", "BOZZA"}}}}
           .dump(),
       1, "Elaborazione non riuscita per 1 file su 2: " + bad},
      {"a Radiance picture cut in half as watermark image", "add_watermark", image_watermark.dump(), 1,
       "Immagine non valida: immagine HDR troncata: mancano delle righe"},
      {"the same picture as a signature image", "flatten_annotations",
       json{{"path", good}, {"annotations", json::array({signature})}, {"outputPath", dir.file("signed.pdf")}}.dump(), 0, ""},
      {"the same picture as a page", "images_to_pdf",
       json{{"imagePaths", {logo}}, {"outputPath", dir.file("pages.pdf")}, {"paperSize", "a4"}, {"margin", 0}}.dump(), 1,
       "Decodifica immagine fallita: logo.png: immagine HDR troncata: mancano delle righe"},
      {"arguments nested 60,000 deep", "open_pdf", "{\"path\":" + deep + "}", 1,
       "invalid args `path` for command `open_pdf`: nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = invoke_process(c.command, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.answer.dump();
    if (!c.message.empty()) EXPECT_EQ(message(run.answer), c.message);
  }

  // The batch wrote the good file and lists the other with its own answer.
  auto batch = invoke_process("batch_process", cases[0].args);
  ASSERT_TRUE(batch.answer.is_object());
  EXPECT_EQ(batch.answer["written"], json::array({dir.file("out") + "/good_filigrana.pdf"}));
  EXPECT_EQ(batch.answer["failed"], json::array({json{{"file", bad}, {"error", bad_error}}}));
  EXPECT_TRUE(kavro_test::qpdf_check_clean(dir.file("out") + "/good_filigrana.pdf"));
  // Without its picture the signature is the placeholder box.
  EXPECT_NE(kavro_test::pdftotext(dir.file("signed.pdf")).find("Firma"), std::string::npos);
}

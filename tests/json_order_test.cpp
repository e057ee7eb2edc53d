// Records that reach the page in their fields' order, as the transports
// write them (kavro-invoke's answer and event lines here; the window's
// envelope and event script use the same writer).
#include <gtest/gtest.h>

#include "src/pdf/pages/print.h"
#include "src/util/json_order.h"
#include "tests/pdf_fixtures.h"

namespace {

using nlohmann::json;
using kavro_desktop_lib::json_order::dump;

TEST(JsonOrder, RecordsKeepTheirFieldOrderWhereverTheyAre) {
  kavro_desktop_lib::PrinterEntry p{"PDF", "Generic", "cups-pdf:/", true};
  const json printer = kavro_desktop_lib::pdf::print::printer_json(p);
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {printer, R"({"name":"PDF","driver":"Generic","port":"cups-pdf:/","is_default":true})"},
      {json{{"current", 1}, {"total", 3}, {"file", "/a.pdf"}}, R"({"current":1,"total":3,"file":"/a.pdf"})"},
      {json{{"page", 0}, {"image_a", "A"}, {"image_b", "B"}, {"diff_image", "D"}, {"diff_percentage", 1.5}},
       R"({"page":0,"image_a":"A","image_b":"B","diff_image":"D","diff_percentage":1.5})"},
      // Inside arrays and other objects too; other objects as they were.
      {json{{"ok", true}, {"value", json::array({printer})}},
       R"({"ok":true,"value":[{"name":"PDF","driver":"Generic","port":"cups-pdf:/","is_default":true}]})"},
      {json{{"total", 3}, {"file", "x"}}, R"({"file":"x","total":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.text);
}

TEST(JsonOrder, KavroInvokeWritesBatchProgressInOrder) {
  kavro_test::TempDir dir;
  const std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  json args = {{"files", {doc}}, {"operation", "compress"}, {"outputDir", dir.file("out")}, {"params", nullptr}};
  auto out = kavro_test::run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "batch_process", args.dump()});
  ASSERT_EQ(out.exit_code, 0) << out.out << out.err;
  EXPECT_NE(out.err.find(R"("payload":{"current":0,"total":1,"file":")" + doc + "\"}"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find(R"("payload":{"current":1,"total":1,"file":""})"), std::string::npos) << out.err;
}

}  // namespace

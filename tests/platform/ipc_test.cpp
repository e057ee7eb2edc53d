/*
 * Checks what passes between the page and the native side. Requests are parsed from JSON text into
 * command, shell or malformed calls, and replies and events travel back as envelopes and scripts.
 * Argument errors are tested twice, through the in-process decoder and through the `kavro-invoke`
 * program, which must stand in the build folder, so both entrances give the same text. The page
 * asset tests serve gzip data from small tables of their own, and the last test turns dropped URIs
 * into paths.
 */
#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <zlib.h>

#include "src/platform/ipc.h"
#include "src/platform/page_assets.h"
#include "tests/pdf_fixtures.h"

namespace ipc = kavro_desktop_lib::platform::ipc;
using kavro_desktop_lib::commands::Reply;
using nlohmann::json;

// `std::get` throws when the variant holds another alternative, so each call here also checks
// which kind of request was recognised.
TEST(Ipc, ParsesCommandShellAndBytesCalls) {
  auto call = std::get<ipc::CommandCall>(ipc::parse_request(R"({"cmd":"open_pdf","args":{"path":"/a.pdf"}})"));
  EXPECT_EQ(call.name, "open_pdf");
  ASSERT_TRUE(call.payload.value.has_value());
  EXPECT_EQ(*call.payload.value, json({{"path", "/a.pdf"}}));

  auto bare = std::get<ipc::CommandCall>(ipc::parse_request(R"({"cmd":"take_pending_file"})"));
  // Missing `args` become an empty object, not an absent value. Absence is kept for the `bytes`
  // form below, whose arguments do not come in the JSON message.
  EXPECT_EQ(*bare.payload.value, json::object());

  auto bytes = std::get<ipc::CommandCall>(ipc::parse_request(R"({"cmd":"open_pdf","bytes":true})"));
  EXPECT_FALSE(bytes.payload.value.has_value());

  auto shell = std::get<ipc::ShellCall>(ipc::parse_request(R"({"shell":"window","cmd":"minimize"})"));
  EXPECT_EQ(shell.service, "window");
  EXPECT_EQ(shell.command, "minimize");
  EXPECT_EQ(shell.args, json::object());

  // In order: empty text, two JSON values that are not objects, a `cmd` that is not a string, no
  // `cmd`, a `shell` that is not a string, and JSON that breaks off. All of them must come back as
  // a value, not as an exception.
  for (const char* bad : {"", "[]", "\"x\"", "{\"cmd\":3}", "{\"args\":{}}", "{\"shell\":1,\"cmd\":\"x\"}", "{\"cmd\":"})
    EXPECT_TRUE(std::holds_alternative<ipc::Malformed>(ipc::parse_request(bad))) << bad;
}

namespace {

// `args` for `command` answer `error` as an argument error both through the
// window's message handling and through kavro-invoke.
void expect_argument_error(const std::string& command, const std::string& args, const std::string& error_text) {
  // The arguments are pasted in as raw text. Building the message from a JSON object would keep
  // only one of two equal keys, and the repetition under test would be gone before the parser saw
  // it.
  auto request = ipc::parse_request(R"({"cmd":")" + command + R"(","args":)" + args + "}");
  auto* call = std::get_if<ipc::CommandCall>(&request);
  // A fatal assertion in a helper ends only the helper; the calling test goes on to its next case.
  ASSERT_NE(call, nullptr);
  std::string error;
  // The entry found for the command is dereferenced without a check, so the cases must name
  // commands that exist.
  EXPECT_FALSE(kavro_desktop_lib::commands::decode_args(*kavro_desktop_lib::commands::find_entry(command),
                                                        call->payload, &error).ok());
  EXPECT_EQ(error, error_text);
  auto answer = kavro_test::run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", command, args});
  EXPECT_EQ(answer.exit_code, 1);
  // The program prints its error as a JSON string with quotes and a closing newline, on standard
  // output, while the exit code marks the failure.
  EXPECT_EQ(answer.out, json(error_text).dump() + "\n");
}

}  // namespace

// A member given twice is refused for every command, by the window's message
// handling and by kavro-invoke alike, the argument error naming the key it
// lies under; never is one of the two values used.
TEST(Ipc, MemberGivenTwiceIsAnArgumentErrorForEveryCommand) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The error names the argument directly under `args` first and the repeated member second. In
  // the redactions case `x` is repeated inside an array element, so the text says `redactions` and
  // then `x`; when the repetition is at the top, both names are the same.
  const std::vector<Case> cases = {
      {"open_pdf", R"({"path":"/a.pdf","path":"/etc/passwd"})",
       "invalid args `path` for command `open_pdf`: duplicate field `path`"},
      {"rotate_page", R"({"path":"/a.pdf","pageIndex":0,"degrees":90,"outputPath":"/b.pdf","degrees":180})",
       "invalid args `degrees` for command `rotate_page`: duplicate field `degrees`"},
      {"apply_redactions",
       R"({"path":"/a.pdf","outputPath":"/b.pdf","redactions":[{"page":0,"x":0.1,"x":0.2,"y":0,"width":1,"height":1,"color":"#000000","label":null}]})",
       "invalid args `redactions` for command `apply_redactions`: duplicate field `x`"},
      {"render_page", R"({"path":"/a.pdf","pageIndex":0,"options":{"scale":1,"scale":2}})",
       "invalid args `options` for command `render_page`: duplicate field `scale`"},
      {"batch_process", R"({"files":["/a.pdf"],"operation":"rotate","outputDir":"/o","params":{"degrees":90,"degrees":7}})",
       "invalid args `params` for command `batch_process`: duplicate field `degrees`"},
      {"logout", R"({"x":1,"x":2})", "invalid args `x` for command `logout`: duplicate field `x`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    expect_argument_error(c.command, c.args, c.error);
  }
  // The same member in two different objects is no repetition.
  auto fine = ipc::parse_request(R"({"cmd":"render_page","args":{"path":"/a.pdf","options":{"path":1}}})");
  // `path` appears once among the arguments and once inside `options`, so names have to be tracked
  // for each object separately.
  EXPECT_FALSE(std::get<ipc::CommandCall>(fine).payload.duplicate.has_value());
  // A member of the message itself given twice leaves the call unknown.
  EXPECT_TRUE(std::holds_alternative<ipc::Malformed>(
      ipc::parse_request(R"({"cmd":"open_pdf","cmd":"delete_page","args":{}})")));
}

// Arguments nested deeper than the stated limit are an argument error, in
// the window's channel and in kavro-invoke alike, refused before anything
// walks them (serialising 60,000 levels once ended the process); the limit
// itself is no refusal.
TEST(Ipc, ArgumentsNestedTooDeepAreAnArgumentError) {
  // Wraps a quoted path in `levels` pairs of `open` and `close`: two levels of brackets give
  // `[["/a.pdf"]]`.
  auto nested = [](int levels, const std::string& open, const std::string& close) {
    std::string text = "\"/a.pdf\"";
    for (int i = 0; i < levels; ++i) text = open + text + close;
    return text;
  };
  struct Case {
    const char* command;
    std::string args;
    std::string error;
  };
  // The arguments object counts as a level itself. With 64 objects under `options` the depth is 65
  // and is refused; with 63 arrays under `path` it is exactly 64, so the depth passes and the
  // ordinary type error appears. The 60,000 levels make about 120,000 characters, which still fits
  // the 128 KiB that Linux with 4 KiB pages allows for one program argument; a much larger count
  // could not be handed to `kavro-invoke`.
  const std::vector<Case> cases = {
      {"open_pdf", "{\"path\":" + nested(60000, "[", "]") + "}",
       "invalid args `path` for command `open_pdf`: nested deeper than 64 levels"},
      {"render_page", R"({"path":"/a.pdf","pageIndex":0,"options":)" + nested(64, "{\"scale\":", "}") + "}",
       "invalid args `options` for command `render_page`: nested deeper than 64 levels"},
      {"open_pdf", "{\"path\":" + nested(63, "[", "]") + "}",
       "invalid args `path` for command `open_pdf`: invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    // Traced by error text because `open_pdf` occurs twice among the cases.
    SCOPED_TRACE(c.error);
    expect_argument_error(c.command, c.args, c.error);
  }
  // Outside a command's arguments the message itself is refused.
  EXPECT_TRUE(std::holds_alternative<ipc::Malformed>(
      ipc::parse_request(R"({"shell":"window","cmd":"minimize","args":{"x":)" + nested(100, "[", "]") + "}}")));
  EXPECT_TRUE(std::holds_alternative<ipc::Malformed>(
      ipc::parse_request(R"({"cmd":"open_pdf","args":{},"x":)" + nested(100, "[", "]") + "}")));
}

TEST(Ipc, EnvelopeCarriesValueOrErrorUnchanged) {
  EXPECT_EQ(ipc::envelope(Reply{true, nullptr}), R"({"ok":true,"value":null})");
  // The library's default JSON object keeps its keys sorted, so `error` is written before `ok`,
  // and `ok` before `value` above.
  EXPECT_EQ(ipc::envelope(Reply{false, "Command nosuch not found"}), R"({"error":"Command nosuch not found","ok":false})");
  json err = {{"kind", "pdf"}, {"code", "pdf"}, {"message", "Caricamento fallito: x"}};
  // Compared after parsing, so the order of the keys plays no part here.
  EXPECT_EQ(json::parse(ipc::envelope(Reply{false, err})), json({{"ok", false}, {"error", err}}));
  // A file name that is not UTF-8 still answers.
  EXPECT_NO_THROW(json::parse(ipc::envelope(Reply{true, std::string("/tmp/\xff.pdf")})));
}

// The scripts run in a real JavaScriptCore context, so what is compared is the value a listener
// receives, not the text of the script.
TEST(Ipc, EventScriptDeliversAnyPayloadIntact) {
  JSCContext* ctx = jsc_context_new();
  // Evaluating returns a reference that the caller owns even when the result is of no interest, so
  // it is released at once. The -1 says that the text ends at its null byte.
  auto run = [ctx](const std::string& js) { g_object_unref(jsc_context_evaluate(ctx, js.c_str(), -1)); };
  // A bare context has no `window`, so the global object is given that name before the scripts,
  // which are written for a page, can find the listener.
  run("var window = this; var got = []; window.__KAVRO_EVENT__ = function(n, p) { got.push([n, p]); };");
  // The paths hold characters that a careless script would break on: quotes, a backslash, a
  // closing script tag, U+2028, which older JavaScript treats as a line end inside a string, and a
  // letter outside ASCII.
  json payload = {{"paths", {"/tmp/a \"b\"\\c.pdf", "/tmp/</script>\u2028x.pdf", "/tmp/caffè.pdf"}}};
  // Both scripts are joined and run as one text, so each must be complete enough to be followed by
  // another.
  std::string script = ipc::event_script(ipc::kFileDropEvent, payload) + ipc::event_script("deep-link", "kavro://share/x");
  run(script);
  JSCValue* out = jsc_context_evaluate(ctx, "JSON.stringify(got)", -1);
  char* text = jsc_value_to_string(out);
  EXPECT_EQ(json::parse(text), json::array({json::array({"shell://file-drop", payload}), json::array({"deep-link", "kavro://share/x"})}));
  g_free(text);
  g_object_unref(out);
  // No listener yet: nothing throws.
  run("window.__KAVRO_EVENT__ = undefined;");
  run(ipc::event_script("open-file", "/a.pdf"));
  // An exception in an evaluated script is not thrown into C++ but left on the context, so it has
  // to be asked for.
  EXPECT_EQ(jsc_context_get_exception(ctx), nullptr);
  g_object_unref(ctx);
}

namespace {

std::string gzip(const std::string& s) {
  z_stream zs{};
  // Adding 16 to the window bits, here 16 + 15 = 31, makes zlib write a gzip header and trailer
  // instead of its own.
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized by zlib's upper bound, so the single `Z_FINISH` call below can write the
  // whole stream; the string is cut to the bytes really written afterwards.
  std::string out(deflateBound(&zs, s.size()) + 32, '\0');
  // zlib only reads its input, but the field is declared non-const by default, hence the cast.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  zs.avail_in = static_cast<uInt>(s.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace

TEST(PageAssets, ServesInflatedFilesWithThePolicy) {
  using kavro_desktop_lib::assets::EmbeddedAsset;
  const std::string html = "<!doctype html><title>Kavro</title><div id=root></div>", js = "console.log(1)";
  // These strings are static because the static table keeps bare pointers into them. `damaged` is
  // the first half of a good stream, so it starts validly and then breaks off.
  static const std::string zhtml = gzip(html), zjs = gzip(js), damaged = zjs.substr(0, zjs.size() / 2);
  static const EmbeddedAsset table[] = {
      {"index.html", "text/html; charset=utf-8", reinterpret_cast<const unsigned char*>(zhtml.data()), zhtml.size(), html.size()},
      {"assets/main-1.js", "text/javascript; charset=utf-8", reinterpret_cast<const unsigned char*>(zjs.data()), zjs.size(), js.size()},
      {"assets/broken.js", "text/javascript", reinterpret_cast<const unsigned char*>(damaged.data()), damaged.size(), js.size()},
  };
  // The table is static, so the lambda can use it without a capture. A null result means that no
  // such asset exists.
  auto lookup = [](std::string_view p) -> const EmbeddedAsset* {
    for (const auto& a : table)
      if (a.path == p) return &a;
    return nullptr;
  };
  const std::string csp = "default-src 'self'";
  // The bare root and the entry document's own path must give the same answer, policy header
  // included.
  for (const char* path : {"/", "/index.html"}) {
    auto r = kavro_desktop_lib::platform::serve_page_asset(path, "index.html", csp, lookup);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, html);
    EXPECT_EQ(r.mime_type, "text/html; charset=utf-8");
    EXPECT_NE(std::find(r.headers.begin(), r.headers.end(), std::make_pair(std::string("Content-Security-Policy"), csp)),
              r.headers.end());
  }
  auto js_r = kavro_desktop_lib::platform::serve_page_asset("/assets/main-1.js", "index.html", csp, lookup);
  EXPECT_EQ(js_r.body, js);
  EXPECT_EQ(kavro_desktop_lib::platform::serve_page_asset("/nope.js", "index.html", csp, lookup).status, 404);
  // The path is not folded to `index.html`; it simply matches no entry.
  EXPECT_EQ(kavro_desktop_lib::platform::serve_page_asset("/../index.html", "index.html", csp, lookup).status, 404);
  // An asset that is listed but cannot be inflated is told apart from one that is absent: 500, not
  // 404.
  EXPECT_EQ(kavro_desktop_lib::platform::serve_page_asset("/assets/broken.js", "index.html", csp, lookup).status, 500);
}

TEST(PageAssets, TheEntryDocumentCarriesAHandedServiceOrigin) {
  using kavro_desktop_lib::assets::EmbeddedAsset;
  using kavro_desktop_lib::platform::serve_page_asset;
  const std::string html = "<!doctype html><html><head><title>Kavro</title></head><body></body></html>", js = "x()";
  static const std::string zhtml = gzip(html), zjs = gzip(js), zbare = gzip("<div id=root></div>");
  // Each row gives the compressed size and then the inflated one. The 19 is the length of the bare
  // document, `<div id=root></div>`: 13 characters for the opening tag and 6 for the closing one.
  static const EmbeddedAsset table[] = {
      {"index.html", "text/html", reinterpret_cast<const unsigned char*>(zhtml.data()), zhtml.size(), html.size()},
      {"assets/main-1.js", "text/javascript", reinterpret_cast<const unsigned char*>(zjs.data()), zjs.size(), js.size()},
      {"bare.html", "text/html", reinterpret_cast<const unsigned char*>(zbare.data()), zbare.size(), 19},
  };
  auto lookup = [](std::string_view p) -> const EmbeddedAsset* {
    for (const auto& a : table)
      if (a.path == p) return &a;
    return nullptr;
  };
  const std::optional<std::string> origin = "https://127.0.0.1:40002";
  // The tag is expected directly before `</head>`, after whatever the head already holds.
  const std::string meta = "<meta name=\"kavro-service-api-origin\" content=\"https://127.0.0.1:40002\">";
  for (const char* path : {"/", "/index.html"})
    EXPECT_EQ(serve_page_asset(path, "index.html", "", lookup, origin).body,
              "<!doctype html><html><head><title>Kavro</title>" + meta + "</head><body></body></html>")
        << path;
  // Only the entry document; without an origin nothing changes.
  EXPECT_EQ(serve_page_asset("/assets/main-1.js", "index.html", "", lookup, origin).body, js);
  // With the last argument left out, the entry document comes back byte for byte.
  EXPECT_EQ(serve_page_asset("/index.html", "index.html", "", lookup).body, html);
  // The text stays an attribute value.
  EXPECT_NE(serve_page_asset("/", "index.html", "", lookup, std::string("https://a\"><script>")).body.find(
                "content=\"https://a&quot;&gt;&lt;script&gt;\">"),
            std::string::npos);
  // An entry document without a head cannot carry it: refused, not served without it.
  EXPECT_EQ(serve_page_asset("/", "bare.html", "", lookup, origin).status, 500);
}

#include "src/platform/app_window.h"

TEST(FileDrop, OnlyLocalFilesBecomePaths) {
  // Percent escapes are decoded to bytes: `%20` becomes a space, and `%C3%A8` the two UTF-8 bytes
  // of `è`. The web address and the text that is no URI are dropped without an error, and the
  // remaining paths keep their order and the case of their extension.
  auto paths = kavro_desktop_lib::platform::paths_from_uri_list(
      {"file:///tmp/a%20b.pdf", "https://example.org/x.pdf", "file:///tmp/caff%C3%A8.PDF", "not a uri"});
  EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a b.pdf", "/tmp/caffè.PDF"}));
}

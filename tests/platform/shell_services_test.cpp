/*
 * Checks what the page may ask of the desktop shell: which paths and addresses are let through,
 * and how each service answers or refuses. A request goes through Shell::call to ShellServices,
 * and the Reply its callback receives comes back to the test. The services act on fakes held by
 * the same Shell object, which record window calls, dialogs and launches, so a test can also show
 * that a refused request had no effect. Folders come from a scratch directory, while permissions
 * come from the embedded configuration.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/platform/ipc.h"
#include "src/platform/shell_scope.h"
#include "src/platform/shell_services.h"
#include "test_support.h"
#include "tests/fake_system.h"

using namespace kavro_desktop_lib::platform;
using kavro_desktop_lib::commands::Reply;
using kavro_test::Scratch;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Parses the embedded app and permission JSON rather than a table made for the tests, so a change
// to the shipped permissions can change the results expected below.
AppConfig config() { return parse_app_config(embedded_app_json(), embedded_permissions_json()); }

// Works out the app folders from a made-up environment rooted in the scratch folder. A variable
// missing from the map reads as unset, so the lookup hands out nothing from the real user's
// environment.
AppDirs dirs_in(const Scratch& s) {
  std::map<std::string, std::string> env = {
      {"HOME", s.path("home")},
      {"XDG_CONFIG_HOME", s.path("home/.config")},
      {"XDG_DATA_HOME", s.path("home/.local/share")},
      {"XDG_CACHE_HOME", s.path("home/.cache")},
      {"TMPDIR", s.path("tmp")},
  };
  // The map is captured by copy, so the lookup stays valid even if it outlives this function's
  // local `env`.
  return app_dirs("com.mervane.kavro", [env](const char* n) -> std::optional<std::string> {
    auto it = env.find(n);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

// Records each action as a word in `calls`, in order. Asking is_fullscreen leaves no entry, so an
// empty list means that nothing was done to the window, not that nothing was asked.
struct FakeWindow : WindowControl {
  bool full = false;
  std::vector<std::string> calls;
  bool is_fullscreen() override { return full; }
  // The state changes along with the record, so a later is_fullscreen reads back what was set:
  // true gives `full` = true and the entry "fullscreen".
  void set_fullscreen(bool on) override { full = on, calls.push_back(on ? "fullscreen" : "windowed"); }
  void minimize() override { calls.push_back("minimize"); }
  void toggle_maximize() override { calls.push_back("toggle_maximize"); }
  void close() override { calls.push_back("close"); }
  bool start_dragging() override { return calls.push_back("drag"), true; }
  void set_clipboard_text(const std::string& text) override { calls.push_back("clipboard:" + text); }
};

// Answers each dialog at once with the result set beforehand. An empty next_open or next_save
// stands for a cancelled dialog, and a result stays in place for later calls until the test
// replaces or resets it.
struct FakeDialogs : DialogService {
  std::optional<std::vector<std::string>> next_open;
  std::optional<std::string> next_save;
  std::vector<std::string> messages;
  OpenDialogOptions last_open;
  void open(const OpenDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    // Kept so that a test can see how the page's arguments were turned into options. Filters still
    // empty after a request that carried some show that it never got as far as open().
    last_open = o;
    done(next_open);
  }
  void save(const SaveDialogOptions&, std::function<void(std::optional<std::string>)> done) override { done(next_save); }
  void message(const std::optional<std::string>& title, const std::string& text, MessageKind kind,
               std::function<void()> done) override {
    // Flattens a message to title|text|kind, with the kind as its enum number and a missing title
    // as an empty first part: a warning "Fatto" titled "Kavro" becomes "Kavro|Fatto|1".
    messages.push_back(title.value_or("") + "|" + text + "|" + std::to_string(static_cast<int>(kind)));
    done();
  }
};

// One shell with its fakes, built anew for each test. Members are initialised in the order they
// are declared, so scratch, cfg, dirs and the two fakes have to stay above `services`, whose
// initialiser uses them.
struct Shell {
  Scratch scratch;
  AppConfig cfg = config();
  AppDirs dirs = dirs_in(scratch);
  FakeWindow window;
  FakeDialogs dialogs;
  // The last argument runs whatever function it is given on the spot. No event loop runs in these
  // tests, so work that was queued instead would not be answered in time for call().
  ShellServices services{cfg, dirs, &window, &dialogs, [](std::function<void()> f) { f(); }};
  kavro_test::RecordingOpener opener;
  Shell() { services.set_opener(&opener); }

  // Sends one request and returns its reply. The answer has to arrive before handle() returns,
  // because `got` is read right after it and the callback refers to this local. With no answer the
  // test fails, and a failed Reply is returned so that the caller can go on.
  Reply call(const std::string& service, const std::string& cmd, json args = json::object(),
             const std::string& label = "main") {
    std::optional<Reply> got;
    services.handle(label, service, cmd, args, [&](Reply r) { got = std::move(r); });
    EXPECT_TRUE(got.has_value()) << service << "." << cmd << " did not answer";
    return got.value_or(Reply{false, "no answer"});
  }
};

// Gives the error text of a failed reply, or "<ok>" for a success, so that an unexpected success
// shows up as a plain string mismatch. A failed reply has to carry a string, since
// get<std::string>() throws on any other JSON type.
std::string error_of(const Reply& r) { return r.ok ? "<ok>" : r.value.get<std::string>(); }

}  // namespace

TEST(FsScope, AdmitsTheAppFoldersAndDeniesTheWebViewData) {
  Scratch s;
  AppDirs d = dirs_in(s);
  FsScope scope(config().permissions.fs, d);
  // The folders come before the links because create_symlink throws when the folder that is to
  // hold the link does not exist.
  fs::create_directories(d.webview);
  fs::create_directories(d.cache);
  fs::create_directories(s.path("outside"));
  // The first three links sit in an admitted folder and lead out of it, into the denied folder and
  // to nothing; the fourth sits outside and leads in. Judging a path by its spelling alone would
  // get all four wrong.
  fs::create_symlink("/etc", d.local_data + "/to-etc");
  fs::create_symlink(d.webview, d.local_data + "/to-webview");
  fs::create_symlink(s.path("nowhere"), d.local_data + "/dangling");
  fs::create_symlink(d.cache, s.path("outside/to-cache"));

  // A path with `..` is refused even when it would lead straight back into the admitted folder,
  // whereas `.` and doubled slashes are accepted. Most of the admitted files do not exist, so a
  // path can be admitted before its file is written.
  struct Case {
    std::string path;
    bool admitted;
  } cases[] = {
      {d.local_data, true},
      {d.local_data + "/shares/doc.pdf", true},
      {d.config + "/settings.json", true},
      {d.cache + "/x", true},
      {d.log + "/kavro.log", true},
      {d.local_data + "/./shares//doc.pdf", true},
      {d.webview, false},
      {d.webview + "/LocalStorage/x", false},
      {d.local_data + "/webviewx/ok", true},  // the boundary is a whole folder name
      {d.config + "-evil/x", false},
      {d.local_data + "/../com.mervane.kavro/x", false},
      {"relative/x", false},
      {"", false},
      {"/etc/passwd", false},
      {d.local_data + "/to-etc/passwd", false},          // a link leads out
      {d.local_data + "/to-webview/Cookies", false},     // a link into the denied folder
      {d.local_data + "/dangling", false},               // a broken link could be written through
      {s.path("outside/to-cache") + "/x", true},         // judged where it really is
      {s.path("outside/x"), false},
  };
  for (const auto& c : cases) {
    // Fresh strings for each case, so a reason left over from an earlier refusal can't satisfy the
    // check that every refusal gives one.
    std::string canonical, why;
    EXPECT_EQ(scope.check(c.path, &canonical, &why), c.admitted) << c.path << " " << why;
    if (!c.admitted) EXPECT_FALSE(why.empty());
  }
}

TEST(FsScope, PickedPathsJoinTheScopeButDenialWins) {
  Scratch s;
  AppDirs d = dirs_in(s);
  FsScope scope(config().permissions.fs, d);
  std::string picked = s.file("pictures/sig.png", "png");
  // The neighbour really exists, so its refusal below shows that picking one file does not open up
  // the folder around it.
  s.file("pictures/other.png", "png");
  std::string folder = s.path("exports");
  fs::create_directories(folder);
  scope.allow_file(picked);
  // A folder is admitted with everything under it, at any depth and before it exists: neither `a`
  // nor `b.pdf` has been made when the check below passes.
  scope.allow_dir(folder);
  // Adding a file under the denied folder is accepted here without complaint, but check() still
  // refuses it, so the order of allowing and denying makes no difference.
  scope.allow_file(d.webview + "/Cookies");
  std::string c, why;
  EXPECT_TRUE(scope.check(picked, &c, &why));
  EXPECT_FALSE(scope.check(s.path("pictures/other.png"), &c, &why));
  EXPECT_TRUE(scope.check(folder + "/a/b.pdf", &c, &why));
  EXPECT_FALSE(scope.check(d.webview + "/Cookies", &c, &why));
}

// The two gates differ on purpose in this table: the opener's list lets through tel: and an
// address with a space, while the stricter shell.open pattern refuses both. An address has to be
// tried against the gate of the service that will open it.
TEST(UrlScopes, OpenerAndShellOpen) {
  AppConfig c = config();
  struct Case {
    const char* url;
    bool opener, shell_open;
  } cases[] = {
      {"https://example.org/a", true, true}, {"http://example.org", true, true}, {"mailto:a@b.it", true, true},
      {"tel:+390612345", true, false},       {"ftp://example.org", false, false}, {"file:///etc/passwd", false, false},
      {"https://exa mple.org", true, false}, {"javascript:alert(1)", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(opener_url_allowed(c.permissions.opener_urls, k.url), k.opener) << k.url;
    EXPECT_EQ(shell_open_allowed(c.shell_open_pattern, k.url), k.shell_open) << k.url;
  }
}

TEST(ShellServices, RefusesWhatThePermissionTableDoesNotList) {
  Shell sh;
  // An unlisted command is refused by name before its arguments matter: store.get is sent without
  // any and still gets the permission error, not an argument error.
  EXPECT_EQ(error_of(sh.call("window", "set_title", {{"title", "x"}})), "shell command not permitted: window.set_title");
  EXPECT_EQ(error_of(sh.call("store", "get")), "shell command not permitted: store.get");
  // Permissions belong to a window label. The same close request is allowed for "main" in the
  // WindowCommands test and refused here for "second".
  EXPECT_EQ(error_of(sh.call("window", "close", json::object(), "second")), "shell command not permitted: window.close");
  EXPECT_TRUE(sh.window.calls.empty());
  // Permitted but not built on this platform: a different, clear answer.
  EXPECT_EQ(error_of(sh.call("fs", "rename", {{"path", sh.dirs.local_data + "/x"}})), "shell command not available: fs.rename");
  EXPECT_EQ(error_of(sh.call("updater", "check")), "shell command not available: updater.check");  // no updater here
}

// A member repeated inside a shell call's args is its argument error, as for
// the commands: neither of the two values is used.
TEST(ShellServices, AMemberGivenTwiceInsideTheArgsIsRefused) {
  Shell sh;
  std::string shares = sh.dirs.local_data + "/shares";
  // The folder has to be there for the write_file case. Without it the write would fail anyway,
  // and the missing files checked at the end would prove nothing.
  ASSERT_TRUE(sh.call("fs", "mkdir", {{"path", shares}, {"recursive", true}}).ok);
  const std::string first = shares + "/first.pdf", second = shares + "/second.pdf";
  // The messages are raw text because a json object holds one value per key, so a repeated member
  // would be lost before it reached the services. The repeat may also sit deeper, as in the filter
  // entry that has two names.
  struct Case {
    std::string message, error;
  } cases[] = {
      {R"({"shell":"window","cmd":"set_fullscreen","args":{"fullscreen":true,"fullscreen":false}})",
       "invalid args for shell command window.set_fullscreen: duplicate field `fullscreen`"},
      {R"({"shell":"fs","cmd":"write_file","args":{"path":")" + first + R"(","data":"eA==","path":")" + second + R"("}})",
       "invalid args for shell command fs.write_file: duplicate field `path`"},
      {R"({"shell":"dialog","cmd":"open","args":{"filters":[{"name":"PDF","extensions":["pdf"],"name":"Tutti"}]}})",
       "invalid args for shell command dialog.open: duplicate field `name`"},
      // What the table does not permit stays refused as such.
      {R"({"shell":"window","cmd":"set_title","args":{"title":"a","title":"b"}})",
       "shell command not permitted: window.set_title"},
  };
  // Gives the dialog a result to return, so a request that wrongly got through would answer with
  // success and not look like a cancelled dialog.
  sh.dialogs.next_open = std::vector<std::string>{"/tmp/x.pdf"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto request = ipc::parse_request(c.message);
    // Points into `request`, which therefore has to stay alive until handle() has been called.
    auto* call = std::get_if<ipc::ShellCall>(&request);
    ASSERT_NE(call, nullptr);
    std::optional<Reply> got;
    // Calls handle() directly, since Shell::call does not pass on the repeated member found by
    // parse_request. Without this last argument the services could not tell that anything had been
    // repeated.
    sh.services.handle("main", call->service, call->command, call->args, [&](Reply r) { got = std::move(r); },
                       call->duplicate);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(error_of(*got), c.error);
  }
  EXPECT_TRUE(sh.window.calls.empty());
  // Neither the first path nor the second was written, so the request was turned down as a whole
  // before one of the two values was picked.
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second));
  EXPECT_TRUE(sh.dialogs.last_open.filters.empty());  // no dialog was shown

  // Once each, the same call goes through.
  auto fine = ipc::parse_request(R"({"shell":"window","cmd":"set_fullscreen","args":{"fullscreen":true}})");
  auto& call = std::get<ipc::ShellCall>(fine);
  EXPECT_FALSE(call.duplicate.has_value());
  std::optional<Reply> got;
  sh.services.handle("main", call.service, call.command, call.args, [&](Reply r) { got = std::move(r); }, call.duplicate);
  ASSERT_TRUE(got && got->ok);
  EXPECT_EQ(sh.window.calls, std::vector<std::string>{"fullscreen"});
}

TEST(ShellServices, ClipboardTakesTheTextAsGiven) {
  Shell sh;
  EXPECT_TRUE(sh.call("clipboard", "write_text", {{"text", "Pagina uno\nàèì"}}).ok);
  EXPECT_EQ(sh.window.calls, (std::vector<std::string>{"clipboard:Pagina uno\nàèì"}));
  // Leaving out `text` is an argument error and does not write an empty clipboard.
  EXPECT_NE(error_of(sh.call("clipboard", "write_text", json::object())).find("invalid args"), std::string::npos);
  EXPECT_EQ(error_of(sh.call("clipboard", "read_text")), "shell command not permitted: clipboard.read_text");
}

TEST(ShellServices, WindowCommands) {
  Shell sh;
  EXPECT_EQ(sh.call("window", "is_fullscreen").value, false);
  EXPECT_TRUE(sh.call("window", "set_fullscreen", {{"fullscreen", true}}).ok);
  EXPECT_EQ(sh.call("window", "is_fullscreen").value, true);
  EXPECT_TRUE(sh.call("window", "minimize").ok);
  EXPECT_TRUE(sh.call("window", "toggle_maximize").ok);
  EXPECT_TRUE(sh.call("window", "start_dragging").ok);
  EXPECT_TRUE(sh.call("window", "close").ok);
  // Five entries for seven calls: the two is_fullscreen queries are answered without being
  // recorded.
  EXPECT_EQ(sh.window.calls, (std::vector<std::string>{"fullscreen", "minimize", "toggle_maximize", "drag", "close"}));
  // The string "yes" is not converted to a boolean. The message names the command and the field,
  // so the page can tell which argument was wrong.
  EXPECT_EQ(error_of(sh.call("window", "set_fullscreen", {{"fullscreen", "yes"}})),
            "invalid args for shell command window.set_fullscreen: `fullscreen` must be true or false");
}

TEST(ShellServices, FilesInsideTheScopeRoundTrip) {
  Shell sh;
  std::string shares = sh.dirs.local_data + "/shares";
  EXPECT_TRUE(sh.call("fs", "mkdir", {{"path", shares}, {"recursive", true}}).ok);
  // With `recursive`, making a folder that exists counts as success; without it, as on the next
  // line, the same folder is an error.
  EXPECT_TRUE(sh.call("fs", "mkdir", {{"path", shares}, {"recursive", true}}).ok);  // already there
  EXPECT_FALSE(sh.call("fs", "mkdir", {{"path", shares}}).ok);
  // The length is given because a plain C string would stop at the NUL after the first nine bytes.
  // The 19 bytes are the 18 written in the literal and its closing NUL, so the content has NUL
  // bytes both inside and at the end.
  std::string bytes("%PDF-1.7\n\0\xff binary", 19);
  std::string file = shares + "/doc.pdf";
  EXPECT_TRUE(sh.call("fs", "write_file", {{"path", file}, {"data", base64_encode(bytes)}}).ok);
  Reply read = sh.call("fs", "read_file", {{"path", file}});
  ASSERT_TRUE(read.ok) << read.value;
  EXPECT_EQ(base64_decode(read.value.get<std::string>()), bytes);
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The file holds the decoded bytes: 19 on disk, where the base64 text sent for them is 28
  // characters long.
  EXPECT_EQ(st.st_size, 19);

  EXPECT_EQ(error_of(sh.call("fs", "read_file", {{"path", "/etc/hostname"}})),
            "Percorso non consentito dall'ambito dei file: /etc/hostname");
  EXPECT_FALSE(sh.call("fs", "write_file", {{"path", sh.dirs.webview + "/x"}, {"data", ""}}).ok);
  // The refusal has to come before the file is opened for writing, or an empty file would be left
  // behind.
  EXPECT_FALSE(fs::exists(sh.dirs.webview + "/x"));
  // Bad base64 fails the call even though the path is fine, so the page can't take a damaged
  // upload for a saved file.
  EXPECT_FALSE(sh.call("fs", "write_file", {{"path", shares + "/y"}, {"data", "not base64!"}}).ok);
  EXPECT_FALSE(sh.call("fs", "read_file", {{"path", shares}}).ok);  // a folder is not a file
  // Opening a FIFO for reading normally waits until a writer turns up, and none ever does here, so
  // a plain open would hang the whole test run.
  ASSERT_EQ(mkfifo((shares + "/fifo").c_str(), 0600), 0);
  EXPECT_FALSE(sh.call("fs", "read_file", {{"path", shares + "/fifo"}}).ok);  // answers instead of blocking

  ASSERT_EQ(stat(shares.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // folders the page makes are the user's alone
  EXPECT_EQ(sh.call("fs", "exists", {{"path", file}}).value, true);
  EXPECT_EQ(sh.call("fs", "exists", {{"path", shares + "/none.pdf"}}).value, false);
  EXPECT_FALSE(sh.call("fs", "exists", {{"path", "/etc/hostname"}}).ok);  // outside the scope: no answer either way
  EXPECT_TRUE(sh.call("fs", "remove", {{"path", file}}).ok);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(sh.call("fs", "remove", {{"path", file}}).ok);            // already gone
  EXPECT_FALSE(sh.call("fs", "remove", {{"path", shares}}).ok);          // never a folder
  EXPECT_FALSE(sh.call("fs", "remove", {{"path", shares + "/fifo"}}).ok);
  // The refused remove left the FIFO in place; only regular files are shown to be removable.
  EXPECT_TRUE(fs::exists(shares + "/fifo"));
  EXPECT_FALSE(sh.call("fs", "remove", {{"path", "/etc/hostname"}}).ok);  // outside the scope
}

TEST(ShellServices, DialogsAndPickedFiles) {
  Shell sh;
  std::string picked = sh.scratch.file("Pictures/sig.png", "PNGDATA");
  // Establishes that the file is out of reach at first, so that the successful read further down
  // can only be due to the dialog.
  EXPECT_FALSE(sh.call("fs", "read_file", {{"path", picked}}).ok);
  sh.dialogs.next_open = std::vector<std::string>{picked};
  // The filters argument is an array holding one object. The braces are easy to upset: one level
  // fewer and the JSON library would build a different shape.
  Reply open = sh.call("dialog", "open",
                       {{"title", "Firma"}, {"filters", {{{"name", "Immagini"}, {"extensions", {"png", "jpg"}}}}}});
  EXPECT_EQ(open.value, picked);
  ASSERT_EQ(sh.dialogs.last_open.filters.size(), 1u);
  EXPECT_EQ(sh.dialogs.last_open.filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  Reply read = sh.call("dialog", "open");  // cancelled
  EXPECT_TRUE(read.ok);
  Reply bytes = sh.call("fs", "read_file", {{"path", picked}});
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(base64_decode(bytes.value.get<std::string>()), "PNGDATA");

  // With `multiple` the answer is an array of paths, while the single pick above came back as a
  // bare string. The page has to handle both shapes, and null for a cancelled dialog.
  sh.dialogs.next_open = std::vector<std::string>{picked, picked};
  EXPECT_EQ(sh.call("dialog", "open", {{"multiple", true}}).value, json({picked, picked}));
  sh.dialogs.next_open.reset();
  EXPECT_EQ(sh.call("dialog", "open").value, nullptr);

  // The target lies directly in the scratch folder, outside the app folders, so the write below is
  // admitted only because the save dialog returned that path.
  sh.dialogs.next_save = sh.scratch.path("out.pdf");
  EXPECT_EQ(sh.call("dialog", "save", {{"defaultPath", "x.pdf"}}).value, sh.scratch.path("out.pdf"));
  EXPECT_TRUE(sh.call("fs", "write_file", {{"path", sh.scratch.path("out.pdf")}, {"data", "QQ=="}}).ok);

  EXPECT_TRUE(sh.call("dialog", "message", {{"message", "Fatto"}, {"title", "Kavro"}, {"kind", "warning"}}).ok);
  EXPECT_EQ(sh.dialogs.messages, std::vector<std::string>{"Kavro|Fatto|1"});
  // An unknown kind is an error and does not fall back to a default one; a message without text is
  // refused as well.
  EXPECT_FALSE(sh.call("dialog", "message", {{"message", "x"}, {"kind", "loud"}}).ok);
  EXPECT_FALSE(sh.call("dialog", "message").ok);
}

TEST(ShellServices, Paths) {
  Shell sh;
  EXPECT_EQ(sh.call("path", "resolve_directory", {{"directory", "app_local_data"}}).value, sh.dirs.local_data);
  // The temp folder follows TMPDIR from the made-up environment, not the machine's own.
  EXPECT_EQ(sh.call("path", "resolve_directory", {{"directory", "temp"}}).value, sh.scratch.path("tmp"));
  EXPECT_FALSE(sh.call("path", "resolve_directory", {{"directory", "home"}}).ok);
  EXPECT_TRUE(sh.dirs.local_data.ends_with("/home/.local/share/com.mervane.kavro"));
  EXPECT_EQ(sh.dirs.log, sh.dirs.local_data + "/logs");

  // An absolute part discards what came before it, so "/a/", "/b", "c" gives "/b/c". Extra slashes
  // collapse to one and empty parts are skipped, so "a", "", "b" gives "a/b".
  struct Join {
    std::vector<std::string> parts;
    std::string want;
  } joins[] = {
      {{"/tmp", "kavro-ai-x.pdf"}, "/tmp/kavro-ai-x.pdf"},
      {{"/a/", "/b", "c"}, "/b/c"},
      {{"/a//", "b/", "c"}, "/a/b/c"},
      {{"a", "", "b"}, "a/b"},
  };
  for (const auto& j : joins) EXPECT_EQ(sh.call("path", "join", {{"paths", j.parts}}).value, j.want);
  EXPECT_EQ(sh.call("path", "basename", {{"path", "/docs/Contratto.PDF"}}).value, "Contratto.PDF");
  // The extension is cut off only when the caller names it. A trailing slash is ignored, so
  // "/docs/dir/" gives "dir", while "/" has no last name to give and is an error.
  EXPECT_EQ(sh.call("path", "basename", {{"path", "/docs/a.pdf"}, {"ext", ".pdf"}}).value, "a");
  EXPECT_EQ(sh.call("path", "basename", {{"path", "/docs/dir/"}}).value, "dir");
  EXPECT_FALSE(sh.call("path", "basename", {{"path", "/"}}).ok);
  EXPECT_FALSE(sh.call("path", "join", {{"paths", "a"}}).ok);
}

TEST(ShellServices, DeepLinkStartUrls) {
  Shell sh;
  // Null means that the app was not started from a link. Once start addresses are set the answer
  // is an array, even for a single one.
  EXPECT_EQ(sh.call("deep_link", "get_current").value, nullptr);
  sh.services.set_start_urls({"kavro://share/abc"});
  EXPECT_EQ(sh.call("deep_link", "get_current").value, json({"kavro://share/abc"}));
}

TEST(Base64, RoundTripsAndRefusesBadText) {
  // Lengths 0 to 3 cover every padding form: one byte ends in two `=`, two bytes in one, three in
  // none. The last sample holds NUL and 0xff bytes, hence its explicit length.
  for (std::string s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(s)), s);
  // Covers padding that is too short, too long, followed by more data or in mid-text, and
  // whitespace, which the decoder does not skip.
  for (const char* bad : {"QQ=", "Q===", "QQ=A", "QQ==QQ==", "Q Q=", "QQ\n="}) EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(ShellServices, OpenerAndShellOpenGoThroughTheOpener) {
  Shell sh;
  std::string doc = sh.scratch.file("docs/a.pdf");
  EXPECT_TRUE(sh.call("opener", "open_url", {{"url", "https://example.com/x"}}).ok);
  EXPECT_TRUE(sh.call("opener", "open_url", {{"url", "mailto:a@example.com"}}).ok);
  EXPECT_TRUE(sh.call("shell", "open", {{"path", "https://example.com/y"}}).ok);
  EXPECT_TRUE(sh.call("shell", "open", {{"path", "mailto:b@example.com"}}).ok);
  EXPECT_TRUE(sh.call("opener", "reveal_item_in_dir", {{"path", doc}}).ok);
  // The launches are kept in call order, so index 3 is the second shell.open and index 4 the
  // reveal.
  auto launched = sh.opener.launches();
  ASSERT_EQ(launched.size(), 5u);
  EXPECT_EQ(launched[0].target, "https://example.com/x");
  EXPECT_EQ(launched[3].target, "mailto:b@example.com");
  // Revealing a file opens the folder that holds it, not the file; is_path marks the target as a
  // path and not an address.
  EXPECT_EQ(launched[4].target, sh.scratch.path("docs"));
  EXPECT_TRUE(launched[4].is_path);
}

// Each refusal has its own wording, which shows which check stopped the request. The final check
// on the launch list matters as much: an error reply alone would not prove that nothing was
// started.
TEST(ShellServices, OpenerRefusals) {
  Shell sh;
  struct Case {
    std::string service, cmd;
    json args;
    std::string error_start;
  } cases[] = {
      // tel: is within the opener scope, but no handler of it is launched.
      {"opener", "open_url", {{"url", "tel:+39123"}}, "opener.open_url: si possono aprire solo indirizzi http, https e mailto"},
      {"opener", "open_url", {{"url", "file:///etc/passwd"}}, "opener.open_url: address outside the opener scope"},
      {"shell", "open", {{"path", "tel:+39123"}}, "shell.open: address not allowed"},
      {"shell", "open", {{"path", "https://example.com/a b"}}, "shell.open: address not allowed"},
      {"shell", "open", {{"path", "/etc/passwd"}}, "shell.open: address not allowed"},
      {"shell", "open", {{"path", "https://example.com"}, {"with", "firefox"}},
       "invalid args for shell command shell.open: opening with a named program"},
      {"opener", "reveal_item_in_dir", {{"path", "/etc/hostname"}}, "Accesso negato"},
      {"opener", "reveal_item_in_dir", {{"path", sh.scratch.path("missing/x")}}, "Directory di destinazione non esiste"},
      {"opener", "open_path", {{"path", "/tmp"}}, "shell command not permitted"},
  };
  for (const auto& c : cases) {
    std::string e = error_of(sh.call(c.service, c.cmd, c.args));
    // rfind with position 0 tests for a prefix, so a message may go on after the expected start,
    // for instance with the path it concerns.
    EXPECT_EQ(e.rfind(c.error_start, 0), 0u) << c.service << "." << c.cmd << " " << c.args.dump() << ": " << e;
  }
  EXPECT_EQ(error_of(sh.call("opener", "open_url", {{"url", "https://x"}}, "second")),
            "shell command not permitted: opener.open_url");
  EXPECT_TRUE(sh.opener.launches().empty());
}

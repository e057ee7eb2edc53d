/*
 * Checks the desktop entry that makes the application the handler of its URL scheme: how the
 * program path is quoted, what the entry's text holds, and how it is registered. The quoting test
 * writes each path into an entry and reads it back through GLib, so the expected strings are
 * confirmed by a second route. The registration test puts a fake `xdg-mime` on the search path and
 * reads the log it leaves. That test changes the process's PATH and working folder and puts both
 * back before it checks the log.
 */
#include <sys/stat.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "src/platform/desktop_entry.h"
#include "test_support.h"

namespace de = kavro_desktop_lib::platform::desktop_entry;
using kavro_test::Scratch;

TEST(DesktopEntry, ExecQuotingFollowsTheDesktopEntryRules) {
  // `want` is the text as it stands in the file, after two layers of escaping. For `/a\b` the Exec
  // quoting doubles the backslash, and the key-file layer doubles both again, which gives four.
  struct Case {
    const char* arg;
    const char* want;
  } cases[] = {
      {"/opt/kavro/kavro", "/opt/kavro/kavro"},
      {"/home/u/My Apps/kavro", "\"/home/u/My Apps/kavro\""},
      {"/home/u/100%/kavro", "/home/u/100%%/kavro"},
      {"/a\"b/$x", "\"/a\\\\\"b/\\\\$x\""},
      {"/a\\b", "\"/a\\\\\\\\b\""},
      // A line break stays inside the one Exec value.
      {"/a\nb/\tkavro", "\"/a\\nb/\\tkavro\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(de::exec_quote(c.arg), c.want) << c.arg;
    // Read back as a desktop environment would: key-file unescape, then shell-style quoting.
    std::string text = de::entry_text("Kavro", c.arg, {"kavro"});
    GKeyFile* kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_data(kf, text.c_str(), text.size(), G_KEY_FILE_NONE, nullptr));
    // This read undoes the key-file layer only; the shell-style quotes and the doubled percent
    // signs are still in place.
    char* exec = g_key_file_get_string(kf, "Desktop Entry", "Exec", nullptr);
    std::string line = exec;
    g_free(exec);
    g_key_file_free(kf);
    // GLib's shell parser knows nothing of Exec field codes, so `%%` is folded to `%` by hand. The
    // search resumes after the percent sign that was kept, so `%%%%` becomes `%%`; the single one
    // in `%u` is untouched.
    for (size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1)) line.erase(at, 1);
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) << line;
    // A path whose space was not quoted would split here and give more than two arguments.
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[0]), c.arg);
    EXPECT_EQ(std::string(argv[1]), "%u");
    g_strfreev(argv);
  }
}

TEST(DesktopEntry, EntryNamesTheSchemeHandler) {
  std::string text = de::entry_text("Kavro", "/opt/kavro/kavro", {"kavro"});
  EXPECT_NE(text.find("\nExec=/opt/kavro/kavro %u\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/kavro;\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_EQ(de::file_name("com.mervane.kavro"), "com.mervane.kavro.desktop");
}

TEST(DesktopEntry, RegistersWithXdgMimeFromAnAbsolutePathFolderOnly) {
  Scratch s;
  std::string log = s.path("calls.txt");
  // The log appears whole (rename), so its existence means the call is recorded.
  std::string bin = s.file("bin/xdg-mime", "#!/bin/sh\necho \"$@\" > '" + log + ".part' && /bin/mv '" + log + ".part' '" + log + "'\n");
  chmod(bin.c_str(), 0755);
  // The decoy lies in the folder that becomes the working folder, where the `.` entry of PATH
  // leads. It writes to the same log, so running it would show in the final comparison.
  std::string relative_decoy = s.file("xdg-mime", "#!/bin/sh\necho decoy > '" + log + "'\n");
  chmod(relative_decoy.c_str(), 0755);
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(s.dir);
  // The relative entry comes first, so a lookup that honoured it would find the decoy before the
  // real script.
  setenv("PATH", (".:" + s.path("bin")).c_str(), 1);
  EXPECT_EQ(de::find_program("xdg-mime"), bin);

  de::register_schemes("Kavro", "com.mervane.kavro", {"kavro"}, s.path("share"));
  std::string entry = s.path("share/applications/com.mervane.kavro.desktop");
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Registration does not have to wait for the program, so the loop turns the GLib main context
  // without blocking and sleeps a millisecond each time, about five seconds at most.
  for (int i = 0; i < 5000 && !std::filesystem::exists(log); ++i) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
  for (int i = 0; i < 200; ++i) g_main_context_iteration(nullptr, FALSE);  // reap the child
  setenv("PATH", saved_path.c_str(), 1);
  std::filesystem::current_path(saved_cwd);

  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "default com.mervane.kavro.desktop x-scheme-handler/kavro");
  EXPECT_FALSE(std::getline(in, line)) << line;
}

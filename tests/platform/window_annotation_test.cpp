// Annotations typed and drawn in the real window (WebKitGTK) with real key and
// pointer events (XTest): the tool keys, the text box taking a quick burst of
// keys, and Ctrl+S burning the annotations into the file, read back by
// pdftotext. Skipped, with the reason, where no display or window comes up.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include "tests/platform/x_input.h"

#include <X11/Xutil.h>

using kavro_test::Child;
using kavro_test::Input;
using kavro_test::command_output;
using kavro_test::Scratch;
using kavro_test::wait_for_pointer_shape;

namespace {

using namespace std::chrono_literals;

// One blank A4 page.
const char* kBlankPdf =
    "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
    "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>\nendobj\n"
    "4 0 obj\n<< /Length 0 >>\nstream\n\nendstream\nendobj\n"
    "trailer\n<< /Root 1 0 R /Size 5 >>\n%%EOF\n";

// The shown window whose name starts with "Kavro" (GTK names a small hidden
// leader window the same), or 0.
Window find_window(Display* d, Window w) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    bool match = std::string(name).rfind("Kavro", 0) == 0;
    XFree(name);
    XWindowAttributes at;
    if (match && XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable && at.width > 400) return w;
  }
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, kids[i]);
  if (kids) XFree(kids);
  return found;
}

// The page's top-left corner in the window: the white page on the dark view,
// found on a grab of the window (its position depends on the side panels);
// none while the view is not painted (all white) or shows no page.
std::optional<std::pair<int, int>> find_page(Display* d, Window w, int wx, int wy) {
  XWindowAttributes at;
  if (!XGetWindowAttributes(d, w, &at)) return std::nullopt;
  // Grabbed from the root: the window's own visual may not allow it.
  XImage* img = XGetImage(d, DefaultRootWindow(d), wx, wy, at.width, at.height, AllPlanes, ZPixmap);
  if (!img) return std::nullopt;
  auto white = [&](int x, int y) { return (XGetPixel(img, x, y) & 0xF0F0F0) == 0xF0F0F0; };
  std::optional<std::pair<int, int>> found;
  const int y = at.height / 2;
  for (int x = 0; x + 200 < at.width && !found; ++x) {
    int run = 0;
    while (run < 200 && white(x + run, y)) ++run;
    if (run < 200) {
      x += run;
      continue;
    }
    int top = y;
    while (top > 0 && white(x + 20, top - 1)) --top;
    // The view left and above it is dark: a web view that has not painted
    // its page yet is white from edge to edge.
    if (x == 0 || top == 0) break;
    found = std::make_pair(x, top);
  }
  XDestroyImage(img);
  return found;
}

// The colour of one screen pixel, as 0xRRGGBB.
unsigned long screen_pixel(Display* d, int x, int y) {
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long p = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return p & 0xFFFFFF;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

TEST(WindowAnnotations, KeysAndPointerDrawTypeAndSaveIntoTheFile) {
  // A display of its own: the keys and the pointer must reach this window only,
  // whatever else the tests run beside it.
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb";
  Scratch s;
  Child xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, {}, s.dir.string());
  auto number = xvfb.line_starting({""}, 30s);
  if (!number) GTEST_SKIP() << "Xvfb did not start: " << xvfb.seen;
  const std::string display = ":" + *number;
  Display* d = XOpenDisplay(display.c_str());
  if (!d) GTEST_SKIP() << "the display " << display << " cannot be opened";
  int ev, err, major, minor;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the X server has no XTest extension";
  }

  for (const char* dir : {"run", "data", "config", "cache", "tmp", "home"}) std::filesystem::create_directories(s.path(dir));
  chmod(s.path("run").c_str(), 0700);
  const std::string pdf = s.path("Nota.pdf");
  std::ofstream(pdf, std::ios::binary) << kBlankPdf;
  const off_t before = size_of(pdf);
  std::map<std::string, std::optional<std::string>> env = {
      {"XDG_RUNTIME_DIR", s.path("run")}, {"XDG_DATA_HOME", s.path("data")}, {"XDG_CONFIG_HOME", s.path("config")},
      {"XDG_CACHE_HOME", s.path("cache")}, {"TMPDIR", s.path("tmp")},        {"HOME", s.path("home")},
      {"DISPLAY", display},
  };
  Child app({std::string(KAVRO_BUILD_DIR) + "/kavro", pdf}, env, s.dir.string(), true);

  // The window, then the document: "Opening PDF" is logged when it is opened
  // (ahead of the page, for the file named at launch).
  Window w = 0;
  for (auto until = std::chrono::steady_clock::now() + 90s; !w && std::chrono::steady_clock::now() < until;) {
    app.line_starting({"\x01"}, 1s);
    w = find_window(d, DefaultRootWindow(d));
    if (app.poll_exit()) break;
  }
  if (!w) {
    XCloseDisplay(d);
    GTEST_SKIP() << "no window came up; the program's output:\n" << app.seen;
  }
  auto opened = [&] { return app.seen.find("Opening PDF") != std::string::npos; };
  for (auto until = std::chrono::steady_clock::now() + 60s; !opened() && std::chrono::steady_clock::now() < until;)
    app.line_starting({"\x01"}, 1s);
  ASSERT_TRUE(opened()) << app.seen;

  int wx = 0, wy = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
  // The page is painted once its white sheet shows on the grab, and laid out
  // once the sheet stays put (side panels open after the first paint).
  std::optional<std::pair<int, int>> corner;
  int still = 0;
  for (auto until = std::chrono::steady_clock::now() + 60s; still < 5 && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    auto now = find_page(d, w, wx, wy);
    still = now && now == corner ? still + 1 : 0;
    corner = now;
  }
  ASSERT_TRUE(corner && still >= 5) << "no page stays put on the screen";
  // At zoom 1 a page point is one screen pixel.
  const int px0 = wx + corner->first, py0 = wy + corner->second;
  Input in(d);
  // Each input waits for what the one before it brought about, as seen on the
  // display: over the page the pointer is an arrow with the select tool and a
  // crosshair with a drawing tool.
  in.move(px0 + 300, py0 + 400);
  // The arrow once it stays put: the page sets the shape after it sees the pointer.
  std::string last;
  int same = 0;
  auto arrow = wait_for_pointer_shape(d, [&](const std::string& c) {
    same = c == last ? same + 1 : 0;
    last = c;
    return same >= 10;
  }, 30s);
  ASSERT_TRUE(arrow) << "the display does not tell the pointer's shape";
  in.key(XK_h);
  auto crosshair = wait_for_pointer_shape(d, [&](const std::string& c) { return c != *arrow; }, 60s);
  ASSERT_TRUE(crosshair) << "the highlight tool did not become active after its key";
  in.drag(px0 + 50, py0 + 80, px0 + 350, py0 + 110);
  // The window hands keys and pointer presses to the page in queues of their
  // own: a key sent at once could be taken before the press that starts the
  // drag. The drag has begun once its yellow shows in the middle of it.
  auto yellowish = [](unsigned long p) { return (p >> 16 & 0xFF) > 230 && (p & 0xFF) < 225; };
  bool shown = false;
  for (auto until = std::chrono::steady_clock::now() + 60s; !shown && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms))
    shown = yellowish(screen_pixel(d, px0 + 200, py0 + 95));
  ASSERT_TRUE(shown) << "the highlight dragged across the page never showed";
  in.key(XK_Escape);
  in.move(px0 + 300, py0 + 400);
  ASSERT_TRUE(wait_for_pointer_shape(d, [&](const std::string& c) { return c == *arrow; }, 60s))
      << "Escape did not leave the highlight tool";
  in.key(XK_t);
  ASSERT_TRUE(wait_for_pointer_shape(d, [&](const std::string& c) { return c == *crosshair; }, 60s))
      << "the text tool did not become active after its key";
  in.click();
  // The box is made and takes the keys; the layer is back to the select tool.
  ASSERT_TRUE(wait_for_pointer_shape(d, [&](const std::string& c) { return c != *crosshair; }, 60s))
      << "the click made no text box";
  // "a", "v", "p", "r" are tool keys outside a field: they must all land in the text box.
  // Keys reach the page in the order given: the field takes them all before Escape and Ctrl+S.
  in.type("kavro prova appunto");
  in.key(XK_Escape);
  in.key(XK_s, XK_Control_L);

  // The save writes a temporary file and renames it over the document: a new
  // size is the whole new file.
  for (auto until = std::chrono::steady_clock::now() + 60s; size_of(pdf) == before && std::chrono::steady_clock::now() < until;)
    app.line_starting({"\x01"}, 1s);
  XCloseDisplay(d);
  ASSERT_NE(size_of(pdf), before) << "the file was not saved; the program's output:\n" << app.seen;
  EXPECT_EQ(command_output("qpdf --check '" + pdf + "' >/dev/null 2>&1; echo $?"), "0\n");
  std::string text = command_output("pdftotext '" + pdf + "' -");
  EXPECT_NE(text.find("kavro prova appunto"), std::string::npos) << text;
  // The highlight, dragged 50..350 pt across and 80..110 pt down the page, is
  // burnt as a translucent yellow: its middle is yellowish in poppler's render.
  const std::string prefix = s.path("render");
  command_output("pdftoppm -r 72 -singlefile '" + pdf + "' '" + prefix + "'");
  std::ifstream ppm(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  ppm >> magic >> width >> height >> maxval;
  ppm.get();
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
  ppm.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(width, 595);
  const unsigned char* px = &rgb[(95u * width + 200u) * 3];
  EXPECT_GT(px[0], 230) << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
  EXPECT_LT(px[2], 225) << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
}

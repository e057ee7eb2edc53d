// Window open benchmark (run by hand, under a display and a session bus):
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//     env LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
//     build/bench/bench_window_open_bench [runs]
//
// A 500-page text document opened in the real window (the WebKitGTK test host
// driven through WebDriver: the application as it ships, with a session
// attached):
//   launch: the document given at launch, from the window process's start
//           (its start time in /proc) to the first page painted (the page's
//           own mark, on the same clock through performance.timeOrigin);
//           beside it the part from the page's document start, and from the
//           open being asked; and where the page's part goes: document start
//           to the open asked (the page's code loaded and run), the open's
//           answer taken by the page (the round trip and whatever held the
//           page's thread), and the page's first paint of anything;
//   warm:   another 500-page document handed to the running window by a
//           second launch, as from the desktop, from the open being asked.
//   floor:  the same stack with nothing of ours: a bare WebKitGTK window of
//           the same size and settings showing a one-line page, from its
//           process's start to that page painted (this program again, with
//           --floor), one after each launch so that both see the same load.
// Targets: launch <= 500 ms and <= the floor + 300 ms, warm <= 300 ms (on 8
// cores). Beside the launch, the CPU its processes used until the paint.
// Prints every run with the load, the medians and the core count.
//
// With --screen [runs] it watches the screen instead, as a user would, with
// no session attached: the application (build/kavro, or the program that
// KAVRO_WINDOW_BINARY names) launched with the
// document, from its fork to the first capture that shows page 1's text,
// alternated with the floor window, to the first capture that shows its line.
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <webkit2/webkit2.h>

#include "tests/pdf_fixtures.h"
#include "tests/platform/webdriver_window.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

using kavro_test::WebDriverWindow;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The fields of /proc/PID/stat from the third (state) on, or none.
std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 2));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Field `n` (numbered as in proc(5)) of `fields`, as a number of clock ticks.
double stat_field(const std::vector<std::string>& fields, size_t n) {
  return fields.size() > n - 3 ? std::stod(fields[n - 3]) : -1;
}

// Milliseconds on CLOCK_REALTIME at which process `pid` started (/proc gives
// it in clock ticks since boot, on CLOCK_BOOTTIME), or a negative number.
double process_start_ms(pid_t pid) {
  const double ticks = stat_field(stat_fields(pid), 22);
  if (ticks < 0) return -1;
  timespec boot{}, real{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  clock_gettime(CLOCK_REALTIME, &real);
  const double since_boot_ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double now_boot_ms = boot.tv_sec * 1e3 + boot.tv_nsec / 1e6, now_real_ms = real.tv_sec * 1e3 + real.tv_nsec / 1e6;
  return now_real_ms - (now_boot_ms - since_boot_ms);
}

// CPU milliseconds (user + system) used so far by `pid` and every process
// below it: the window, its web and network processes, its engine helpers.
// Steadier than wall time on a machine others load.
double tree_cpu_ms(pid_t pid) {
  const std::vector<std::string> f = stat_fields(pid);
  if (f.empty()) return 0;
  double ticks = stat_field(f, 14) + stat_field(f, 15);
  double ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& child : kavro_test::children_of(pid)) ms += tree_cpu_ms(child.pid);
  return ms;
}

struct LaunchTimes {
  double from_process = -1, from_document = -1, from_open = -1, cpu = -1;
  double asked = -1, answered = -1, first_paint = -1;  // from the document start
};

// The first open's times, read once its first page is painted.
LaunchTimes launch_times(WebDriverWindow& w, pid_t pid) {
  LaunchTimes t;
  const double process_start = pid > 0 ? process_start_ms(pid) : -1;
  const std::string painted = "performance.getEntriesByName('kavro:first-page-painted')[0]";
  if (!w.wait_for(painted, 60s)) return t;
  if (pid > 0) t.cpu = tree_cpu_ms(pid);
  auto v = w.script("const at = (n) => performance.getEntriesByName(n)[0]?.startTime ?? -1;"
                    "return [performance.timeOrigin, " + painted + ".startTime, "
                    "performance.getEntriesByName('kavro:open-to-first-page')[0]?.duration ?? -1, "
                    "at('kavro:open-asked'), at('kavro:open-answered'), at('first-contentful-paint')]");
  const double origin = v[0].get<double>(), at = v[1].get<double>();
  t.from_process = process_start >= 0 ? origin + at - process_start : -1;
  t.from_document = at;
  t.from_open = v[2].get<double>();
  t.asked = v[3].get<double>();
  t.answered = v[4].get<double>();
  t.first_paint = v[5].get<double>();
  return t;
}

// The page's measure of the latest open, in ms; negative when it is not there in time.
double open_measure(WebDriverWindow& w) {
  const std::string entry = "performance.getEntriesByName('kavro:open-to-first-page')[0]";
  if (!w.wait_for(entry, 60s)) return -1;
  return w.script("return " + entry + ".duration").get<double>();
}

// Whether the floor's window stays shown once it has said it painted (for the
// screen watch), rather than ending.
bool g_stay = false;

// The floor's window: prints the milliseconds from this process's start to
// the frame that painted its page, then ends (or stays, with --stay).
int floor_window(int argc, char** argv) {
  g_stay = argc > 2 && std::string(argv[2]) == "--stay";
  const double start = process_start_ms(::getpid());
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "painted");
  g_signal_connect(content, "script-message-received::painted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer at) {
                     timespec real{};
                     clock_gettime(CLOCK_REALTIME, &real);
                     std::printf("%.1f\n", real.tv_sec * 1e3 + real.tv_nsec / 1e6 - *static_cast<double*>(at));
                     std::fflush(stdout);
                     if (!g_stay) std::_Exit(0);
                   }),
                   const_cast<double*>(&start));
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  // As the page marks its first page painted: the task after the frame.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<body style='background:#1e1e1e;color:#eee'>Kavro<script>requestAnimationFrame(() => "
                            "setTimeout(() => window.webkit.messageHandlers.painted.postMessage(1), 0))</script></body>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}

// A private home for one launch of the window: its folders, made here.
WebDriverWindow::Env window_env(const std::string& home) {
  for (const char* d : {"run", "data", "config", "cache", "tmp", "home"}) std::filesystem::create_directories(home + "/" + d);
  chmod((home + "/run").c_str(), 0700);
  return {
      {"XDG_RUNTIME_DIR", home + "/run"},   {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"},
      {"XDG_CACHE_HOME", home + "/cache"}, {"TMPDIR", home + "/tmp"},       {"HOME", home + "/home"},
      {"KAVRO_RESOURCE_DIR", std::string(KAVRO_SOURCE_DIR) + "/resources"},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"GTK_THEME", "Adwaita"},
  };
}

// The same for one floor window.
WebDriverWindow::Env floor_env(const std::string& home) {
  for (const char* d : {"run", "cache", "home"}) std::filesystem::create_directories(home + "/" + d);
  chmod((home + "/run").c_str(), 0700);
  return {{"XDG_RUNTIME_DIR", home + "/run"}, {"XDG_CACHE_HOME", home + "/cache"}, {"HOME", home + "/home"},
          {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}, {"GTK_THEME", "Adwaita"}};
}

// The whole screen as the X server shows it, captured through shared memory
// (a capture costs a copy, not a round of the protocol per pixel).
class Screen {
 public:
  Screen() {
    display_ = XOpenDisplay(nullptr);
    if (!display_ || !XShmQueryExtension(display_)) return;
    const int n = DefaultScreen(display_);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, n), static_cast<unsigned>(DefaultDepth(display_, n)),
                             ZPixmap, nullptr, &shm_, static_cast<unsigned>(DisplayWidth(display_, n)),
                             static_cast<unsigned>(DisplayHeight(display_, n)));
    if (!image_ || image_->bits_per_pixel != 32) return;
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
    if (shm_.shmid < 0) return;
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // removed once both sides detach
    if (shm_.shmaddr == reinterpret_cast<char*>(-1)) return;
    shm_.readOnly = False;
    attached_ = XShmAttach(display_, &shm_);
    XSync(display_, False);
  }
  ~Screen() {
    if (attached_) XShmDetach(display_, &shm_);
    if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
    if (image_) XDestroyImage(image_);  // the shared image's own struct only
    if (display_) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool usable() const { return attached_; }
  bool capture() { return XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes); }
  int width() const { return image_->width; }
  int height() const { return image_->height; }
  // 0xRRGGBB of the last capture.
  uint32_t pixel(int x, int y) const {
    return *reinterpret_cast<const uint32_t*>(image_->data + static_cast<size_t>(y) * image_->bytes_per_line + x * 4) &
           0xFFFFFF;
  }

 private:
  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
  bool attached_ = false;
};

using PixelTest = bool (*)(uint32_t);

// Strokes of ink on paper in the last capture: along each row, a run of at
// most 6 pixels that holds an ink pixel and has paper on both sides, as the
// letters of a line of text make. Paper beside the window's own dark frame
// has paper on one side only.
size_t ink_strokes(const Screen& screen, PixelTest paper, PixelTest ink) {
  size_t strokes = 0;
  for (int y = 0; y < screen.height(); ++y) {
    int last_paper = -1;
    bool inked = false;
    for (int x = 0; x < screen.width(); ++x) {
      const uint32_t p = screen.pixel(x, y);
      if (paper(p)) {
        const int gap = x - last_paper - 1;
        if (last_paper >= 0 && inked && gap >= 1 && gap <= 6) ++strokes;
        last_paper = x;
        inked = false;
      } else if (ink(p)) {
        inked = true;
      }
    }
  }
  return strokes;
}

int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
// Page 1 of the document: black text on its white page.
bool white_paper(uint32_t p) { return channel(p, 16) >= 235 && channel(p, 8) >= 235 && channel(p, 0) >= 235; }
bool black_ink(uint32_t p) { return channel(p, 16) <= 100 && channel(p, 8) <= 100 && channel(p, 0) <= 100; }
// The floor's page: light text on #1e1e1e.
bool floor_paper(uint32_t p) {
  for (int shift : {16, 8, 0})
    if (std::abs(channel(p, shift) - 0x1e) > 4) return false;
  return true;
}
bool light_ink(uint32_t p) { return channel(p, 16) >= 0xc0 && channel(p, 8) >= 0xc0 && channel(p, 0) >= 0xc0; }

constexpr size_t kStrokesShown = 10;

// Milliseconds from `started` until the screen shows text of `paper` and
// `ink`, or a negative number when it does not within a minute. `child` is
// read meanwhile, so that it never blocks on a full pipe.
double until_shown(Screen& screen, std::chrono::steady_clock::time_point started, kavro_test::Child& child,
                   PixelTest paper, PixelTest ink) {
  for (auto until = started + 60s; std::chrono::steady_clock::now() < until;) {
    if (!screen.capture()) return -1;
    const auto at = std::chrono::steady_clock::now();
    if (ink_strokes(screen, paper, ink) >= kStrokesShown)
      return std::chrono::duration<double, std::milli>(at - started).count();
    child.drain();
  }
  return -1;
}

// Waits until the screen no longer shows text of `paper` and `ink`: the
// ended window is gone before the next one starts.
void until_gone(Screen& screen, PixelTest paper, PixelTest ink) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (!screen.capture() || ink_strokes(screen, paper, ink) < kStrokesShown) return;
    std::this_thread::sleep_for(10ms);
  }
}

// Launches as a user does, watched from outside: the application itself
// (build/kavro) given the 500-page document, from its fork to the first
// capture of the screen that shows page 1's text, alternated with a floor
// window (this program with --floor --stay) to the capture that shows its
// line. Each window is ended and gone before the next starts.
int screen_watch(int runs) {
  Screen screen;
  if (!screen.usable()) {
    std::fprintf(stderr, "cannot run: no X display with shared-memory images\n");
    return 2;
  }
  kavro_test::Scratch s;
  const std::string document = kavro_test::text_pdf(s.path("cinquecento.pdf"), 500);
  // KAVRO_WINDOW_BINARY names another build of the application to watch.
  const char* other = std::getenv("KAVRO_WINDOW_BINARY");
  const std::string app_binary = other && *other ? other : std::string(KAVRO_BUILD_DIR) + "/kavro";
  std::printf("cores: %u, load before: %s\n", std::thread::hardware_concurrency(), load_average().c_str());
  std::vector<double> ours, floor;
  for (int i = 0; i < runs; ++i) {
    {
      const auto env = window_env(s.path("run-" + std::to_string(i)));
      const auto started = std::chrono::steady_clock::now();
      kavro_test::Child app({app_binary, document}, env, s.dir.string(), true);
      const double ms = until_shown(screen, started, app, white_paper, black_ink);
      std::printf("run %d: page 1 on screen %8.1f ms", i + 1, ms);
      if (ms >= 0) ours.push_back(ms);
    }
    until_gone(screen, white_paper, black_ink);
    {
      const auto env = floor_env(s.path("floor-" + std::to_string(i)));
      const auto started = std::chrono::steady_clock::now();
      kavro_test::Child bare({"/proc/self/exe", "--floor", "--stay"}, env, s.dir.string());
      const double ms = until_shown(screen, started, bare, floor_paper, light_ink);
      std::printf("   floor %8.1f ms   load %s\n", ms, load_average().c_str());
      std::fflush(stdout);
      if (ms >= 0) floor.push_back(ms);
    }
    until_gone(screen, floor_paper, light_ink);
  }
  const double o = median(ours), f = median(floor);
  std::printf("%-52s %10s %8s %s\n", "row (watched on screen)", "median ms", "target", "");
  std::printf("%-52s %10.1f %8s\n", "launch to page 1 on screen, 500 pages", o, "-");
  std::printf("%-52s %10.1f %8s\n", "  floor: a bare WebKitGTK window's line on screen", f, "-");
  std::printf("%-52s %10.1f %8s %s\n", "  launch minus floor", o - f, "300", o >= 0 && f >= 0 && o - f <= 300 ? "met" : "NOT met");
  std::printf("load after: %s\n", load_average().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--floor") return floor_window(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--screen")
    return screen_watch(argc > 2 ? std::max(1, std::atoi(argv[2])) : 7);
  if (auto why = kavro_test::missing_webdriver(); !why.empty()) {
    std::fprintf(stderr, "cannot run: %s\n", why.c_str());
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  kavro_test::Scratch s;
  const std::string first = kavro_test::text_pdf(s.path("cinquecento.pdf"), 500);
  // A page 1 of its own: an image equal to the shown one would not load again.
  kavro_test::PdfShape other;
  other.pages = 500;
  other.width = 595;
  other.height = 842;
  const std::string second = s.path("altro.pdf");
  kavro_test::write_pdf(second, other);
  std::printf("cores: %u, load before: %s\n", std::thread::hardware_concurrency(), load_average().c_str());

  // A launch and a floor run alternate, so that both see the same load.
  std::vector<double> launch, document, asked, warm, cpu, to_asked, to_answer, first_paint, floor;
  for (int i = 0; i < runs; ++i) {
    const WebDriverWindow::Env env = window_env(s.path("run-" + std::to_string(i)));
    try {
      WebDriverWindow w({first}, env, s.dir.string());
      const pid_t pid = w.window_pid();
      const LaunchTimes c = launch_times(w, pid);
      // The running window opens what a later launch hands it.
      kavro_test::Child later({WebDriverWindow::host_binary(), second}, env, s.dir.string());
      later.wait_exit(60s);
      double m = -1;
      if (w.wait_for("performance.getEntriesByName('kavro:open-to-first-page').length === 1 && "
                     "document.querySelector('[data-testid=status-page]')?.textContent === 'Pagina 1 / 500' && "
                     "document.querySelectorAll('[data-testid=tab]').length === 2",
                     60s))
        m = open_measure(w);
      else
        std::printf("run %d: the second document did not show: %s\n", i + 1,
                    w.script("return [...document.querySelectorAll('[data-testid=tab]')].map((t) => t.textContent).join(' | ') + ' / ' + "
                             "(document.querySelector('[data-testid=status-page]')?.textContent ?? '')")
                        .dump()
                        .c_str());
      const double answer = c.answered >= 0 && c.asked >= 0 ? c.answered - c.asked : -1;
      std::printf("run %d: launch %8.1f ms (page document %8.1f, open asked %8.1f; cpu %8.1f)   warm %8.1f ms\n"
                  "       page: document to open asked %6.1f, answer taken %6.1f after, first paint %6.1f\n",
                  i + 1, c.from_process, c.from_document, c.from_open, c.cpu, m, c.asked, answer, c.first_paint);
      std::fflush(stdout);
      if (c.from_process >= 0) launch.push_back(c.from_process);
      if (c.from_document >= 0) document.push_back(c.from_document);
      if (c.from_open >= 0) asked.push_back(c.from_open);
      if (c.cpu >= 0) cpu.push_back(c.cpu);
      if (c.asked >= 0) to_asked.push_back(c.asked);
      if (answer >= 0) to_answer.push_back(answer);
      if (c.first_paint >= 0) first_paint.push_back(c.first_paint);
      if (m >= 0) warm.push_back(m);
    } catch (const std::exception& e) {
      std::printf("run %d failed: %s\n", i + 1, e.what());
    }
    kavro_test::Child bare({"/proc/self/exe", "--floor"}, floor_env(s.path("floor-" + std::to_string(i))), s.dir.string());
    const auto line = bare.line_starting({""}, 60s);
    const double ms = line ? std::atof(line->c_str()) : -1;
    std::printf("floor run %d: %8.1f ms   load %s\n", i + 1, ms, load_average().c_str());
    if (ms > 0) floor.push_back(ms);
  }
  const double l = median(launch), m = median(warm), f = median(floor);
  std::printf("%-52s %10s %8s %s\n", "row", "median ms", "target", "");
  std::printf("%-52s %10.1f %8s %s\n", "launch to first page painted, 500 pages", l, "500", l >= 0 && l <= 500 ? "met" : "NOT met");
  std::printf("%-52s %10.1f %8s\n", "  of it: page document start to first page painted", median(document), "-");
  std::printf("%-52s %10.1f %8s\n", "  of it: open asked to first page painted", median(asked), "-");
  std::printf("%-52s %10.1f %8s\n", "  page document start to the open asked", median(to_asked), "-");
  std::printf("%-52s %10.1f %8s\n", "  open asked to its answer taken by the page", median(to_answer), "-");
  std::printf("%-52s %10.1f %8s\n", "  page document start to its first paint", median(first_paint), "-");
  std::printf("%-52s %10.1f %8s\n", "  CPU of the window's processes until then", median(cpu), "-");
  std::printf("%-52s %10.1f %8s\n", "  floor: a bare WebKitGTK window's one-line page", f, "-");
  std::printf("%-52s %10.1f %8s %s\n", "  launch minus floor", l - f, "300", l >= 0 && f >= 0 && l - f <= 300 ? "met" : "NOT met");
  std::printf("%-52s %10.1f %8s %s\n", "second document opened, asked to first page painted", m, "300",
              m >= 0 && m <= 300 ? "met" : "NOT met");
  std::printf("load after: %s\n", load_average().c_str());
  return 0;
}

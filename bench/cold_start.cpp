// Cold start of the app against a minimal WebKitGTK shell of our own (a 256x32 window loading a small
// inline page that paints on the CPU as the app does, shown once loaded), under one Xvfb. Each launch
// gets a fresh session bus and private XDG folders; the two programs run in pairs, their order
// alternating. Each launch is timed from its spawn to its window being mapped and to its first paint:
// the first moment after the map that the window shows its page's status text (both pages draw it in
// the setup page's muted text colour, so a cleared background or a bare frame never counts).
// Both programs also write their start-up milestones (VELKOR_START_TRACE); the medians of those, from
// the spawn, show where the time goes. VELKOR_COLD_START_PAIRS sets the number of pairs (default 10);
// each pair is also printed on standard error. VELKOR_COLD_START_APP runs another build of the app;
// VELKOR_COLD_START_BEFORE adds a third launch to each round (an earlier build, in the same rotation)
// so that two builds compare within one interleaved run.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/start_trace.hpp"
#include "xvfb.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kShellFlag = "--minimal-shell";
constexpr std::string_view kShellTitle = "cold-start-shell";
constexpr std::string_view kAppTitle = "VelkorBot";
// The setup page's muted text colour, in which it writes its status ("Sin conectar") on black; the
// shell's page writes the same words in the same colours. Antialiased text on black is the ink scaled
// by its cover: a pixel counts as ink when it is that colour at half cover or more (within
// kInkTolerance on each channel). A window counts as painted once kInkPixels of its pixels are ink:
// the words have about 200 (208 in the app, 206 in the shell here), while the app's other parts
// that come near the colour (the mascot's edges, the toggle's chevron) have about 80.
constexpr int kInk[3] = {0xa4, 0xa8, 0xb8};
constexpr int kInkTolerance = 10;
constexpr int kInkPixels = 120;
// Only guards against a launch that never shows; nothing is judged by it.
constexpr auto kPatience = std::chrono::seconds(20);

std::string_view load_milestone(WebKitLoadEvent event) {
  static constexpr std::string_view kMilestones[] = {"load-started", "load-redirected", "load-committed",
                                                     "load-finished"};
  return kMilestones[event];
}

// The shell: the least a WebKitGTK program does to show a page, with the web process sandbox on as
// in the app.
int run_minimal_shell() {
  support::start_trace::mark("main");
  gtk_init(nullptr, nullptr);
  support::start_trace::mark("display");
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  support::start_trace::mark("web-context");
  // The app paints on the CPU (no GL under Xvfb or in many virtual machines): so does its anchor.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kShellTitle).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_signal_connect_after(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           support::start_trace::mark("webview-drawn");
                           return FALSE;
                         }),
                         nullptr);
  gtk_widget_set_size_request(view, 256, 32);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer window_pointer) {
                     support::start_trace::mark(load_milestone(event));
                     if (event == WEBKIT_LOAD_FINISHED) {
                       support::start_trace::mark("window-shown");
                       gtk_widget_show_all(GTK_WIDGET(window_pointer));
                     }
                   }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(
      WEBKIT_WEB_VIEW(view),
      "<!doctype html><html><body style=\"margin:0;background:#000;color:#a4a8b8;"
      "font:12px sans-serif\"><p style=\"margin:8px 52px\">Sin conectar</p></body></html>",
      nullptr);
  support::start_trace::mark("windows");
  support::start_trace::mark("event-loop");
  gtk_main();
  return 0;
}

struct Launch {
  double mapped_ms = 0;
  double painted_ms = 0;
  // Each milestone the program wrote, in ms from the spawn, and the program's CPU time by then.
  std::map<std::string, double> milestones;
  std::map<std::string, double> cpu;
};

bool x_error = false;
int ignore_x_error(Display*, XErrorEvent*) {
  x_error = true;
  return 0;
}

// The share of a mask's 8 top bits in a pixel value.
unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) {
    return 0;
  }
  const int shift = __builtin_ctzl(mask);
  const int bits = __builtin_popcountl(mask);
  const unsigned long value = (pixel & mask) >> shift;
  return bits >= 8 ? static_cast<unsigned>(value >> (bits - 8)) : static_cast<unsigned>(value << (8 - bits));
}

bool is_ink(const unsigned (&rgb)[3]) {
  const double cover = static_cast<double>(rgb[0] + rgb[1] + rgb[2]) / (kInk[0] + kInk[1] + kInk[2]);
  if (cover < 0.5 || cover > 1.05) {
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    if (std::abs(static_cast<double>(rgb[c]) - cover * kInk[c]) > kInkTolerance) {
      return false;
    }
  }
  return true;
}

// How many of the window's pixels are status text ink.
int status_ink(Display* display, Window window) {
  XWindowAttributes attributes;
  x_error = false;
  if (!XGetWindowAttributes(display, window, &attributes) || x_error) {
    return 0;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  XSync(display, False);
  if (image == nullptr || x_error) {
    return 0;
  }
  const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
  int inked = 0;
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned rgb[3] = {channel(pixel, masks[0]), channel(pixel, masks[1]), channel(pixel, masks[2])};
      inked += is_ink(rgb) ? 1 : 0;
    }
  }
  XDestroyImage(image);
  return inked;
}

std::string window_name(Display* display, Window window) {
  char* name = nullptr;
  x_error = false;
  if (!XFetchName(display, window, &name) || name == nullptr || x_error) {
    return {};
  }
  std::string text(name);
  XFree(name);
  return text;
}

// A private XDG folder set and a fresh session bus for one launch.
class LaunchFolders {
 public:
  LaunchFolders() {
    char pattern[] = "/tmp/vk-cold-XXXXXX";
    root_ = ::mkdtemp(pattern);
    for (const char* name : {"runtime", "data", "cache", "config"}) {
      fs::create_directories(root_ / name);
    }
    fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  }
  ~LaunchFolders() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  LaunchFolders(const LaunchFolders&) = delete;
  LaunchFolders& operator=(const LaunchFolders&) = delete;

  fs::path trace() const { return root_ / "start-trace"; }

  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (!text.starts_with("XDG_") && !text.starts_with("DBUS_SESSION_BUS_ADDRESS=") &&
          !text.starts_with("VELKOR_")) {
        env.emplace_back(text);
      }
    }
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("VELKOR_START_TRACE=" + trace().string());
    return env;
  }

 private:
  fs::path root_;
};

// Starts `program` under its own session bus, waits for its window titled `title` to map and then
// to paint, and ends the process group. The error says which step never came.
std::optional<Launch> launch(Display* display, std::vector<std::string> program, std::string_view title,
                             int damage_event_base, std::string& error) {
  const LaunchFolders folders;
  std::vector<std::string> args{"dbus-run-session", "--"};
  args.insert(args.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  auto env = folders.environment();
  std::vector<char*> envp;
  for (auto& entry : env) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  XSync(display, True);  // drop the events of earlier launches
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    error = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return std::nullopt;
  }

  std::optional<Clock::time_point> mapped;
  std::optional<Clock::time_point> painted;
  Window target = None;
  Damage damage = None;
  int most_ink = 0;
  const auto look = [&] {
    const int ink = status_ink(display, target);
    most_ink = std::max(most_ink, ink);
    if (ink >= kInkPixels) {
      painted = Clock::now();
    }
  };
  const auto deadline = start + kPatience;
  while (!painted && Clock::now() < deadline) {
    while (XPending(display) > 0 && !painted) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !mapped && window_name(display, event.xmap.window) == title) {
        mapped = Clock::now();
        target = event.xmap.window;
        damage = XDamageCreate(display, target, XDamageReportNonEmpty);
        look();
      } else if (event.type == damage_event_base + XDamageNotify && damage != None &&
                 reinterpret_cast<XDamageNotifyEvent*>(&event)->damage == damage) {
        XDamageSubtract(display, damage, None, None);
        look();
      }
    }
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    ::poll(&descriptor, 1, 2);
  }
  if (damage != None) {
    XDamageDestroy(display, damage);
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (!mapped) {
    error = std::string(title) + ": the window never mapped";
    return std::nullopt;
  }
  if (!painted) {
    error = std::string(title) + ": the window never painted its status text (" + std::to_string(most_ink) +
            " ink pixels at most)";
    return std::nullopt;
  }
  const auto ms = [&](Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - start).count();
  };
  Launch result{ms(*mapped), ms(*painted), {}, {}};
  // steady_clock is CLOCK_MONOTONIC here, the clock of the milestones.
  const auto start_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  std::ifstream trace(folders.trace());
  long long at_ns = 0;
  long long cpu_ns = 0;
  std::string milestone;
  while (trace >> at_ns >> cpu_ns >> milestone) {
    // The first of each kind counts (the app's second webview also loads).
    result.milestones.emplace(milestone, static_cast<double>(at_ns - start_ns) / 1e6);
    result.cpu.emplace(milestone, static_cast<double>(cpu_ns) / 1e6);
  }
  return result;
}

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

Spread spread(std::vector<double> values) {
  std::ranges::sort(values);
  const auto n = values.size();
  if (n == 0) {
    return {};
  }
  return {values.front(), n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.back()};
}

double median(std::vector<double> values) {
  return spread(std::move(values)).median;
}

std::string self_path() {
  return fs::read_symlink("/proc/self/exe").string();
}

// One program in the rotation and what its launches measured.
struct Contender {
  std::string name;
  std::vector<std::string> program;
  std::string_view title;
  std::vector<double> mapped, painted;
  std::map<std::string, std::vector<double>> milestones, cpu;

  void add(const Launch& run) {
    mapped.push_back(run.mapped_ms);
    painted.push_back(run.painted_ms);
    for (const auto& [milestone, at] : run.milestones) {
      milestones[milestone].push_back(at);
    }
    for (const auto& [milestone, used] : run.cpu) {
      cpu[milestone].push_back(used);
    }
  }
};

void report_spread(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  const auto [low, middle, high] = spread(values);
  state.counters[name + "_min"] = low;
  state.counters[name] = middle;
  state.counters[name + "_max"] = high;
}

void BM_ColdStart(benchmark::State& state) {
  if (!velkor_test::Xvfb::ensure()) {
    state.SkipWithError("Xvfb is not available");
    return;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    state.SkipWithError("cannot open the display");
    return;
  }
  XSetErrorHandler(ignore_x_error);
  int damage_event_base = 0;
  int damage_error_base = 0;
  if (!XDamageQueryExtension(display, &damage_event_base, &damage_error_base)) {
    XCloseDisplay(display);
    state.SkipWithError("the X server has no DAMAGE extension");
    return;
  }
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

  // Another build of the app may stand in, and an earlier one join the rotation.
  const auto setting = [](const char* name) {
    const char* text = std::getenv(name);
    return std::string(text != nullptr ? text : "");
  };
  const std::string other_app = setting("VELKOR_COLD_START_APP");
  const std::string before_app = setting("VELKOR_COLD_START_BEFORE");
  std::vector<Contender> contenders;
  contenders.push_back({"app", {other_app.empty() ? std::string(VELKOR_APP_PROGRAM) : other_app}, kAppTitle});
  contenders.push_back({"shell", {self_path(), std::string(kShellFlag)}, kShellTitle});
  if (!before_app.empty()) {
    contenders.push_back({"before", {before_app}, kAppTitle});
  }
  std::vector<double> pair_ratio, before_ratio;
  std::size_t first = 0;
  for (auto _ : state) {
    std::vector<std::optional<Launch>> runs(contenders.size());
    std::string error;
    // Each round starts with the next program, so none always runs first.
    for (std::size_t turn = 0; turn < contenders.size() && error.empty(); ++turn) {
      const std::size_t index = (first + turn) % contenders.size();
      runs[index] =
          launch(display, contenders[index].program, contenders[index].title, damage_event_base, error);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    first = (first + 1) % contenders.size();
    for (std::size_t index = 0; index < contenders.size(); ++index) {
      contenders[index].add(*runs[index]);
    }
    const Launch& app_run = *runs[0];
    const Launch& shell_run = *runs[1];
    pair_ratio.push_back(app_run.painted_ms / shell_run.painted_ms);
    std::fprintf(stderr, "round %zu: app mapped %.0f painted %.0f, shell mapped %.0f painted %.0f",
                 pair_ratio.size(), app_run.mapped_ms, app_run.painted_ms, shell_run.mapped_ms,
                 shell_run.painted_ms);
    if (runs.size() > 2) {
      before_ratio.push_back(runs[2]->painted_ms / shell_run.painted_ms);
      std::fprintf(stderr, ", before mapped %.0f painted %.0f", runs[2]->mapped_ms, runs[2]->painted_ms);
    }
    std::fprintf(stderr, " (ms)\n");
    state.SetIterationTime(app_run.painted_ms / 1000.0);
  }
  XCloseDisplay(display);
  if (pair_ratio.empty()) {
    return;
  }
  // Min, median and max over the rounds; the ratios are each round's app over its shell.
  for (const auto& contender : contenders) {
    report_spread(state, contender.name + "_mapped_ms", contender.mapped);
    report_spread(state, contender.name + "_painted_ms", contender.painted);
    std::vector<double> shown_to_painted;
    for (std::size_t i = 0; i < contender.painted.size(); ++i) {
      shown_to_painted.push_back(contender.painted[i] - contender.mapped[i]);
    }
    state.counters[contender.name + "_shown_to_painted_ms"] = median(shown_to_painted);
  }
  state.counters["mapped_ratio"] = median(contenders[0].mapped) / median(contenders[1].mapped);
  state.counters["painted_ratio"] = median(contenders[0].painted) / median(contenders[1].painted);
  report_spread(state, "painted_ratio_pairs", pair_ratio);
  if (!before_ratio.empty()) {
    report_spread(state, "before_painted_ratio_pairs", before_ratio);
  }
  // Where the time goes: each milestone's median from the spawn, and the UI process's own CPU time by
  // then (its share of the work, whatever the load).
  for (const auto& contender : contenders) {
    for (const auto& [milestone, at] : contender.milestones) {
      state.counters[contender.name + "_at_" + milestone + "_ms"] = median(at);
    }
    for (const auto& [milestone, used] : contender.cpu) {
      state.counters[contender.name + "_cpu_" + milestone + "_ms"] = median(used);
    }
  }
}

int pairs() {
  const char* text = std::getenv("VELKOR_COLD_START_PAIRS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 10;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kShellFlag) {
    return run_minimal_shell();
  }
  benchmark::RegisterBenchmark("BM_ColdStart", BM_ColdStart)
      ->Iterations(pairs())
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Cold start of the app against a minimal WebKitGTK shell of our own (a 256x32 window loading a small
// inline page, shown once loaded), under one Xvfb. Each launch gets a fresh session bus and private
// XDG folders; the two programs run in pairs, their order alternating. Each launch is timed from its
// spawn to its window being mapped and to its first paint: the first moment after the map that the
// window shows more than one colour (a cleared background is one colour; a page is more).
// Both programs also write their start-up milestones (VELKOR_START_TRACE); the medians of those, from
// the spawn, show where the time goes. VELKOR_COLD_START_PAIRS sets the number of pairs (default 10);
// each pair is also printed on standard error. VELKOR_COLD_START_APP runs another build of the app.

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
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kShellTitle).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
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
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"margin:0;background:#202124;color:#fff;"
                            "font:14px sans-serif\"><p style=\"margin:6px 12px\">Hola</p></body></html>",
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

// True when the window's pixels are not all one value.
bool shows_more_than_one_colour(Display* display, Window window) {
  XWindowAttributes attributes;
  x_error = false;
  if (!XGetWindowAttributes(display, window, &attributes) || x_error) {
    return false;
  }
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  XSync(display, False);
  if (image == nullptr || x_error) {
    return false;
  }
  const unsigned long first = XGetPixel(image, 0, 0);
  bool varied = false;
  for (int y = 0; y < attributes.height && !varied; ++y) {
    for (int x = 0; x < attributes.width; ++x) {
      if (XGetPixel(image, x, y) != first) {
        varied = true;
        break;
      }
    }
  }
  XDestroyImage(image);
  return varied;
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
  const auto deadline = start + kPatience;
  while (!painted && Clock::now() < deadline) {
    while (XPending(display) > 0 && !painted) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !mapped && window_name(display, event.xmap.window) == title) {
        mapped = Clock::now();
        target = event.xmap.window;
        damage = XDamageCreate(display, target, XDamageReportNonEmpty);
        if (shows_more_than_one_colour(display, target)) {
          painted = Clock::now();
        }
      } else if (event.type == damage_event_base + XDamageNotify && damage != None &&
                 reinterpret_cast<XDamageNotifyEvent*>(&event)->damage == damage) {
        XDamageSubtract(display, damage, None, None);
        if (shows_more_than_one_colour(display, target)) {
          painted = Clock::now();
        }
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
    error = std::string(title) + ": the window never painted";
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

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const auto n = values.size();
  return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string self_path() {
  return fs::read_symlink("/proc/self/exe").string();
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

  // Another build of the app may stand in (to compare two builds the same way).
  const char* other_app = std::getenv("VELKOR_COLD_START_APP");
  const std::vector<std::string> app{other_app != nullptr && *other_app != '\0' ? other_app
                                                                                : VELKOR_APP_PROGRAM};
  const std::vector<std::string> shell{self_path(), std::string(kShellFlag)};
  std::vector<double> app_mapped, app_painted, shell_mapped, shell_painted, pair_ratio;
  std::map<std::string, std::vector<double>> app_milestones, shell_milestones, app_cpu, shell_cpu;
  bool app_first = true;
  for (auto _ : state) {
    std::optional<Launch> app_run;
    std::optional<Launch> shell_run;
    std::string error;
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == app_first) {
        app_run = launch(display, app, kAppTitle, damage_event_base, error);
      } else {
        shell_run = launch(display, shell, kShellTitle, damage_event_base, error);
      }
      if (!error.empty()) {
        break;
      }
    }
    if (!app_run || !shell_run) {
      state.SkipWithError(error.c_str());
      break;
    }
    app_first = !app_first;
    app_mapped.push_back(app_run->mapped_ms);
    app_painted.push_back(app_run->painted_ms);
    shell_mapped.push_back(shell_run->mapped_ms);
    shell_painted.push_back(shell_run->painted_ms);
    pair_ratio.push_back(app_run->painted_ms / shell_run->painted_ms);
    for (const auto& [name, at] : app_run->milestones) {
      app_milestones[name].push_back(at);
    }
    for (const auto& [name, at] : shell_run->milestones) {
      shell_milestones[name].push_back(at);
    }
    for (const auto& [name, used] : app_run->cpu) {
      app_cpu[name].push_back(used);
    }
    for (const auto& [name, used] : shell_run->cpu) {
      shell_cpu[name].push_back(used);
    }
    std::fprintf(stderr, "pair %zu: app mapped %.0f painted %.0f, shell mapped %.0f painted %.0f (ms)\n",
                 app_painted.size(), app_run->mapped_ms, app_run->painted_ms, shell_run->mapped_ms,
                 shell_run->painted_ms);
    state.SetIterationTime(app_run->painted_ms / 1000.0);
  }
  XCloseDisplay(display);
  if (app_painted.empty()) {
    return;
  }
  // Medians of the pairs; the ratios are the app's over the shell's.
  const double am = median(app_mapped), ap = median(app_painted);
  const double sm = median(shell_mapped), sp = median(shell_painted);
  state.counters["app_mapped_ms"] = am;
  state.counters["app_painted_ms"] = ap;
  state.counters["shell_mapped_ms"] = sm;
  state.counters["shell_painted_ms"] = sp;
  state.counters["app_shown_to_painted_ms"] = ap - am;
  state.counters["shell_shown_to_painted_ms"] = sp - sm;
  state.counters["mapped_ratio"] = am / sm;
  state.counters["painted_ratio"] = ap / sp;
  state.counters["painted_ratio_pairs"] = median(pair_ratio);
  // Where the time goes: each milestone's median, from the spawn.
  for (const auto& [name, at] : app_milestones) {
    state.counters["app_at_" + name + "_ms"] = median(at);
  }
  for (const auto& [name, at] : shell_milestones) {
    state.counters["shell_at_" + name + "_ms"] = median(at);
  }
  // The UI process's own CPU time by each milestone: its share of the work, whatever the load.
  for (const auto& [name, used] : app_cpu) {
    state.counters["app_cpu_" + name + "_ms"] = median(used);
  }
  for (const auto& [name, used] : shell_cpu) {
    state.counters["shell_cpu_" + name + "_ms"] = median(used);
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

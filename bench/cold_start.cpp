// Cold start of the app against a minimal WebKitGTK shell of our own (a 256x32 window loading a small
// inline page, shown once loaded), under one Xvfb. Each launch gets a fresh session bus and private
// XDG folders; the two programs run in pairs, their order alternating. Each launch is timed from its
// spawn to its window being mapped and to its first paint: the first moment after the map that the
// window shows more than one colour (a cleared background is one colour; a page is more).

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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The shell: the least a WebKitGTK program does to show a page, with the web process sandbox on as
// in the app.
int run_minimal_shell() {
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), std::string(kShellTitle).c_str());
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_widget_set_size_request(view, 256, 32);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer window_pointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       gtk_widget_show_all(GTK_WIDGET(window_pointer));
                     }
                   }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style=\"margin:0;background:#202124;color:#fff;"
                            "font:14px sans-serif\"><p style=\"margin:6px 12px\">Hola</p></body></html>",
                            nullptr);
  gtk_main();
  return 0;
}

struct Launch {
  double mapped_ms = 0;
  double painted_ms = 0;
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
  return Launch{ms(*mapped), ms(*painted)};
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

  const std::vector<std::string> app{VELKOR_APP_PROGRAM};
  const std::vector<std::string> shell{self_path(), std::string(kShellFlag)};
  std::vector<double> app_mapped, app_painted, shell_mapped, shell_painted;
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
}
BENCHMARK(BM_ColdStart)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kShellFlag) {
    return run_minimal_shell();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

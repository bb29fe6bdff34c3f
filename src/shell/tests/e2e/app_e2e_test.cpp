// The program itself under a private X server with the real webview backend.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "case_name.hpp"
#include "eventually.hpp"
#include "loopback_company.hpp"
#include "support/socket.hpp"
#include "temp_dir.hpp"
#include "xvfb.hpp"

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only guards against a hang; nothing here measures time.
constexpr auto kPatience = 60s;

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t found = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++found;
  }
  return found;
}

// A child with its standard output and error in one file.
class Process {
 public:
  Process(std::vector<std::string> args, const std::map<std::string, std::string>& extra_env, fs::path output)
      : output_(std::move(output)) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text(*entry);
      if (!extra_env.contains(text.substr(0, text.find('=')))) {
        env.push_back(text);
      }
    }
    for (const auto& [key, value] : extra_env) {
      env.push_back(key + "=" + value);
    }
    std::vector<char*> argv;
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
  }

  Process(Process&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)), exit_code_(other.exit_code_), output_(std::move(other.output_)) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process& operator=(Process&&) = delete;

  ~Process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  // Whether the child has not ended yet.
  bool running() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      exit_code_ = WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
    }
    return pid_ > 0;
  }
  std::string output() const { return read_file(output_); }

  // The exit code once the child ended by itself, within the patience limit.
  std::optional<int> wait() {
    if (pid_ == 0) {
      return exit_code_;
    }
    velkor_test::Deadline deadline(kPatience);
    while (!deadline.passed()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = 0;
  std::optional<int> exit_code_;
  fs::path output_;
};

template <typename Done>
bool eventually(Done done) {
  return velkor_test::eventually(done, kPatience);
}

struct Geometry {
  int x = -1;
  int y = -1;
  int width = -1;
  int height = -1;
  bool viewable = false;
};

class AppE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    // Short: the single-instance socket lives below it.
    static int serial = 0;
    const auto base =
        fs::path("/tmp") / ("vk-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::remove_all(base);
    fs::create_directories(base / "runtime");
    fs::create_directories(base / "data");
    fs::create_directories(base / "cache");
    fs::permissions(base / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    base_ = base;
    env_ = {{"XDG_RUNTIME_DIR", (base / "runtime").string()},
            {"XDG_DATA_HOME", (base / "data").string()},
            {"XDG_CACHE_HOME", (base / "cache").string()},
            {"VELKOR_LOG", "velkor_tarvo::shell=debug"}};
  }

  void TearDown() override {
    if (!base_.empty()) {
      EXPECT_TRUE(velkor_test::remove_tree(base_)) << base_;
    }
  }

  // The shipped program, or its test build (which has the test seams) when `program` says so.
  Process launch(const std::string& name, std::map<std::string, std::string> extra = {},
                 const std::string& program = "velkor-tarvo") {
    auto env = env_;
    for (auto& [key, value] : extra) {
      env[key] = std::move(value);
    }
    return Process({std::string(VELKOR_BINARY_DIR) + "/src/" + program}, env, base_ / (name + ".log"));
  }

  // The setup window as the X server sees it.
  std::optional<Geometry> setup_window() {
    Process probe({"xwininfo", "-name", "VelkorBot"}, {}, base_ / "xwininfo.txt");
    if (!probe.started() || probe.wait() != 0) {
      return std::nullopt;
    }
    Geometry geometry;
    std::istringstream lines(probe.output());
    for (std::string line; std::getline(lines, line);) {
      const auto value = [&](const char* label) -> std::optional<int> {
        const auto at = line.find(label);
        return at == std::string::npos ? std::nullopt
                                       : std::optional(std::stoi(line.substr(at + std::strlen(label))));
      };
      if (auto v = value("Absolute upper-left X:"))
        geometry.x = *v;
      if (auto v = value("Absolute upper-left Y:"))
        geometry.y = *v;
      if (auto v = value("Width:"))
        geometry.width = *v;
      if (auto v = value("Height:"))
        geometry.height = *v;
      if (line.find("Map State: IsViewable") != std::string::npos)
        geometry.viewable = true;
    }
    return geometry;
  }

  // Asks each window named `name` to close, as a window manager's close button does.
  bool ask_to_close(const std::string& name) {
    Process search({"xdotool", "search", "--name", "^" + name + "$"}, {}, base_ / "search.txt");
    if (!search.started() || search.wait() != 0) {
      return false;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      return false;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    std::istringstream ids(search.output());
    bool asked = false;
    for (unsigned long id = 0; ids >> id;) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = id;
      event.xclient.message_type = protocols;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(delete_window);
      event.xclient.data.l[1] = CurrentTime;
      asked = XSendEvent(display, id, False, NoEventMask, &event) != 0 || asked;
    }
    XFlush(display);
    XCloseDisplay(display);
    return asked;
  }

  // The X ids of the setup windows shown now, of every instance.
  std::vector<unsigned long> shown_setup_windows() {
    Process search({"xdotool", "search", "--onlyvisible", "--name", "^VelkorBot$"}, {}, base_ / "shown.txt");
    std::vector<unsigned long> ids;
    if (!search.started() || !search.wait()) {
      return ids;
    }
    std::istringstream lines(search.output());
    for (unsigned long id = 0; lines >> id;) {
      ids.push_back(id);
    }
    return ids;
  }

  // Hands the test build's running program an instruction (see VELKOR_TEST_INSTRUCTIONS), whole.
  void instruct(const std::string& name, const std::string& text) {
    const auto part = instructions() / (name + ".part");
    {
      std::ofstream out(part, std::ios::binary);
      out << text;
    }
    fs::rename(part, instructions() / name);
  }

  // The test build, watching the instructions folder.
  Process launch_instructed(const std::string& name, std::map<std::string, std::string> extra = {}) {
    fs::create_directories(instructions());
    extra["VELKOR_TEST_INSTRUCTIONS"] = instructions().string();
    return launch(name, std::move(extra), "velkor-tarvo-test-seams");
  }

  fs::path instructions() const { return base_ / "instructions"; }

  // Whether the setup page of `app` has finished its start (its window shows what the page asked for).
  static bool setup_page_ready(const Process& app) {
    return count(app.output(), "command console_address resolved") >= 1;
  }

  fs::path base_;
  std::map<std::string, std::string> env_;
};

// Whether a client other than the app can grab Ctrl+Space on the screen: it cannot while the app holds it.
bool outside_grab_of_ctrl_space_succeeds() {
  static bool refused = false;
  refused = false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return false;
  }
  const auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
    refused = refused || error->error_code == BadAccess;
    return 0;
  });
  const KeyCode space = XKeysymToKeycode(display, XK_space);
  const Window root = DefaultRootWindow(display);
  XGrabKey(display, space, ControlMask, root, True, GrabModeAsync, GrabModeAsync);
  XSync(display, False);
  const bool granted = !refused;
  if (granted) {
    XUngrabKey(display, space, ControlMask, root);
    XSync(display, False);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return granted;
}

TEST_F(AppE2e, ShowsTheSetupNotchAtTheTopCentreAfterThePageRoundTrip) {
  auto first = launch("first");
  ASSERT_TRUE(first.started());
  std::optional<Geometry> shown;
  ASSERT_TRUE(eventually([&] {
    shown = setup_window();
    return shown && shown->viewable;
  })) << first.output();
  // The collapsed setup notch on a 1920-pixel screen: 256 x 32, centred, touching the top edge.
  EXPECT_EQ(shown->width, 256);
  EXPECT_EQ(shown->height, 32);
  EXPECT_EQ(shown->x, (1920 - 256) / 2);
  EXPECT_EQ(shown->y, 0);

  // The page asked for the console address, got it, and then asked for the collapsed notch.
  const auto log = first.output();
  const auto asked = log.find("command console_address from main");
  const auto answered = log.find("command console_address resolved");
  const auto expanded = log.find("command expand_setup from main");
  ASSERT_NE(asked, std::string::npos) << log;
  ASSERT_NE(answered, std::string::npos) << log;
  ASSERT_NE(expanded, std::string::npos) << log;
  EXPECT_LT(asked, answered);
  EXPECT_LT(answered, expanded);

  // A second launch hands over and ends with 0; the first runs its callback once.
  auto second = launch("second");
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), std::optional<int>(0)) << second.output();
  ASSERT_TRUE(eventually([&] { return count(first.output(), "a later launch was handed over") >= 1; }));
  // Not needed by a right app: only gives a second run of the callback the chance to show.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count(first.output(), "a later launch was handed over"), 1u);
  EXPECT_EQ(count(second.output(), "a later launch was handed over"), 0u);
}

TEST_F(AppE2e, AConfigurationFailureEndsStartUpWithCode101) {
  auto app = launch("failing", {{"VELKOR_TEST_FAIL_CONFIGURATION", "1"}}, "velkor-tarvo-test-seams");
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.wait(), std::optional<int>(101));
  EXPECT_NE(app.output().find("creating the generated configuration failed"), std::string::npos)
      << app.output();
  EXPECT_FALSE(setup_window().has_value());
}

TEST_F(AppE2e, TheSetupWindowCarriesTheDefaultIcon) {
  auto app = launch("icon");
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable;
  })) << app.output();
  // As numbers: width, height, then one ARGB value a pixel.
  Process probe(
      {"xprop", "-len", "1000000", "-name", "VelkorBot", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"}, {},
      base_ / "xprop.txt");
  ASSERT_TRUE(probe.started());
  ASSERT_EQ(probe.wait(), std::optional<int>(0));
  const auto text = probe.output();
  const auto equals = text.find(" = ");
  ASSERT_NE(equals, std::string::npos) << text.substr(0, 200);
  std::vector<std::uint32_t> values;
  std::istringstream numbers(text.substr(equals + 3));
  for (std::string number; std::getline(numbers, number, ',');) {
    values.push_back(static_cast<std::uint32_t>(std::stoul(number)));
  }
  ASSERT_GE(values.size(), 2u + 256 * 256) << text.substr(0, 200);
  EXPECT_EQ(values[0], 256u);
  EXPECT_EQ(values[1], 256u);
  EXPECT_EQ(values[2], 0u);                             // a transparent corner
  EXPECT_EQ(values[2 + 128 * 256 + 128], 0xff1f6febu);  // the badge's accent colour at the centre
}

TEST_F(AppE2e, TheShippedProgramHasNoConfigurationFailureSeam) {
  auto app = launch("unseamed", {{"VELKOR_TEST_FAIL_CONFIGURATION", "1"}});
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable;
  })) << app.output();
  EXPECT_EQ(app.output().find("creating the generated configuration failed"), std::string::npos);
}

TEST_F(AppE2e, ARuntimeFolderTooDeepForASocketAddressStillStartsOneInstance) {
  // 78 bytes: "/dev.velkor.tarvo.instance.sock" no longer fits a socket address below it, while the web
  // engine's own shorter socket names still do.
  auto deep = base_ / "runtime";
  deep /= std::string(77 - deep.native().size(), 'd');
  fs::create_directories(deep);
  fs::permissions(deep, fs::perms::owner_all, fs::perm_options::replace);
  auto first = launch("deep-first", {{"XDG_RUNTIME_DIR", deep.string()}});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable;
  })) << first.output();

  auto second = launch("deep-second", {{"XDG_RUNTIME_DIR", deep.string()}});
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), std::optional<int>(0)) << second.output();
  EXPECT_TRUE(eventually([&] { return count(first.output(), "a later launch was handed over") >= 1; }));
}

// Without $XDG_RUNTIME_DIR (su, sudo -i, ssh, a bare startx) the app keeps its socket in a folder of
// the person's own. Another user made the folder the app once kept there in the shared /tmp: the app
// still starts, as one instance, and a second launch is handed to it.
TEST_F(AppE2e, AnotherUsersFolderInTheSharedTmpDoesNotKeepTheAppFromStarting) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "making another user's folder needs root";
  }
  // In a mount namespace of this test's own, so that no other program on the machine sees the folder.
  const fs::path taken = "/tmp/velkor-" + std::to_string(::getuid());
  std::error_code ignored;
  const bool made_here = fs::create_directory(taken, ignored);
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
  const auto others = base_ / "another-user";
  fs::create_directories(others);
  const uid_t other_user = 4242;
  ASSERT_EQ(::chown(others.c_str(), other_user, other_user), 0);
  ASSERT_EQ(::chmod(others.c_str(), 0700), 0);
  ASSERT_EQ(::mount(others.c_str(), taken.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

  const std::map<std::string, std::string> no_runtime_folder = {{"XDG_RUNTIME_DIR", ""}};
  auto first = launch("first", no_runtime_folder);
  ASSERT_TRUE(first.started());
  EXPECT_TRUE(eventually([&] { return setup_page_ready(first) || !first.running(); })) << first.output();
  EXPECT_TRUE(first.running()) << first.output();
  if (first.running()) {
    auto second = launch("second", no_runtime_folder);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.wait(), std::optional<int>(0)) << second.output();
    EXPECT_TRUE(eventually([&] { return count(first.output(), "a later launch was handed over") >= 1; }))
        << first.output();
    EXPECT_TRUE(eventually([&] { return shown_setup_windows().size() == 1; }));
  }
  ::umount2(taken.c_str(), MNT_DETACH);
  if (made_here) {
    fs::remove(taken, ignored);
  }
}

// Processes of the person's own connect to the running instance's socket and never write. The person's
// launch is still acted on by the running instance, within the launch's own wait.
struct SilentClients {
  const char* name;
  int clients;
};

class AppE2eSilentClients : public AppE2e, public ::testing::WithParamInterface<SilentClients> {};

TEST_P(AppE2eSilentClients, DoNotKeepALaunchFromBeingActedOn) {
  auto running = launch("running");
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(eventually([&] { return setup_page_ready(running); })) << running.output();
  std::string socket;
  for (const auto& entry : fs::directory_iterator(base_ / "runtime")) {
    if (entry.path().native().ends_with(".instance.sock")) {
      socket = entry.path();
    }
  }
  ASSERT_FALSE(socket.empty()) << "no single-instance socket";
  std::vector<support::socket::Stream> silent;
  for (int i = 0; i < GetParam().clients; ++i) {
    auto client = support::socket::connect_with_retry(socket, velkor_test::scaled(kPatience), 10ms);
    ASSERT_TRUE(client) << "silent client " << i << ": " << client.error().message();
    silent.push_back(std::move(*client));
  }
  auto later = launch("later");
  ASSERT_TRUE(later.started());
  EXPECT_EQ(later.wait(), std::optional<int>(0)) << later.output();
  EXPECT_TRUE(eventually([&] { return count(running.output(), "a later launch was handed over") >= 1; }))
      << running.output();
  EXPECT_TRUE(running.running()) << running.output();
}

INSTANTIATE_TEST_SUITE_P(Clients, AppE2eSilentClients,
                         ::testing::Values(SilentClients{"sixteen", 16}, SilentClients{"sixty_four", 64}),
                         velkor_test::case_name(&SilentClients::name));

// How the person quits: Salir on the setup page, or the window's close button.
struct QuitWay {
  const char* name;
  bool from_page;
};

class AppE2eQuitAtOnce : public AppE2e, public ::testing::WithParamInterface<QuitWay> {};

// The person quits while the exit work is held (as by a company slow to hear a stop): the window goes
// off the screen at once, not when the exit work ends, and a launch meanwhile shows one window, its own.
TEST_P(AppE2eQuitAtOnce, TakesTheWindowOffTheScreenBeforeTheExitWork) {
  const auto go_on = base_ / "exit-work-goes-on";
  auto quitting = launch_instructed("quitting", {{"VELKOR_TEST_HOLD_EXIT_UNTIL", go_on.string()}});
  ASSERT_TRUE(quitting.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable && setup_page_ready(quitting);
  })) << quitting.output();
  if (GetParam().from_page) {
    instruct("setup-page-script", "window.__VELKOR_IPC__.invoke('quit_app', {});");
  } else {
    ASSERT_TRUE(ask_to_close("VelkorBot"));
  }
  ASSERT_TRUE(eventually([&] { return count(quitting.output(), "the exit work waits for") >= 1; }))
      << quitting.output();
  // Both while the quitting instance still does its held exit work.
  EXPECT_TRUE(eventually([&] { return shown_setup_windows().empty() && quitting.running(); }))
      << "the quitting instance's window stays on the screen";

  auto later = launch("later");
  ASSERT_TRUE(later.started());
  ASSERT_TRUE(eventually([&] { return setup_page_ready(later) || !later.running(); })) << later.output();
  ASSERT_TRUE(later.running()) << later.output();
  EXPECT_TRUE(eventually([&] { return shown_setup_windows().size() == 1 && quitting.running(); }))
      << shown_setup_windows().size() << " setup windows shown";

  { std::ofstream touch(go_on); }
  EXPECT_EQ(quitting.wait(), std::optional<int>(0)) << quitting.output();
  EXPECT_TRUE(later.running()) << later.output();
}

INSTANTIATE_TEST_SUITE_P(Ways, AppE2eQuitAtOnce,
                         ::testing::Values(QuitWay{"salir", true}, QuitWay{"close_button", false}),
                         velkor_test::case_name(&QuitWay::name));

// The person quits (closes the setup window before anything was presented) and starts the app again
// while the quitting one still does its exit work, held here until the test lets it go on: the new
// launch is not handed to the instance that is ending, but runs as one of its own, and stays when the
// old one is gone.
TEST_F(AppE2e, ALaunchDuringTheExitWorkRunsAsAnInstanceOfItsOwn) {
  const auto go_on = base_ / "exit-work-goes-on";
  auto quitting =
      launch("quitting", {{"VELKOR_TEST_HOLD_EXIT_UNTIL", go_on.string()}}, "velkor-tarvo-test-seams");
  ASSERT_TRUE(quitting.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable && count(quitting.output(), "command console_address resolved") >= 1;
  })) << quitting.output();
  ASSERT_TRUE(ask_to_close("VelkorBot"));
  ASSERT_TRUE(eventually([&] { return count(quitting.output(), "the exit work waits for") >= 1; }))
      << quitting.output();

  auto later = launch("later");
  ASSERT_TRUE(later.started());
  // It shows its own setup page, or (had it been handed over) the quitting instance would have to act
  // on it; it does not end as handed over.
  ASSERT_TRUE(eventually([&] {
    return count(later.output(), "command console_address resolved") >= 1 || !later.running();
  })) << later.output();
  ASSERT_TRUE(later.running()) << "the launch ended, handed to the instance that quits: " << later.output();
  EXPECT_EQ(count(quitting.output(), "a later launch was handed over"), 0u) << quitting.output();

  { std::ofstream touch(go_on); }
  EXPECT_EQ(quitting.wait(), std::optional<int>(0)) << quitting.output();
  EXPECT_TRUE(later.running()) << later.output();
  EXPECT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable;
  })) << "no app runs once the quitting one is gone";
  // A launch now is handed to the app that runs.
  auto third = launch("third");
  ASSERT_TRUE(third.started());
  EXPECT_EQ(third.wait(), std::optional<int>(0)) << third.output();
  EXPECT_TRUE(eventually([&] { return count(later.output(), "a later launch was handed over") >= 1; }))
      << later.output();
}

// The running instance's main thread is busy for seconds (a long page command, a slow window system)
// while its single-instance thread still serves, and the person starts the app again: the launch
// waits for the busy instance, is acted on there once its main thread is free, and ends with 0.
struct BusyMainThread {
  const char* name;
  int held_ms;
};

class AppE2eBusyInstance : public AppE2e, public ::testing::WithParamInterface<BusyMainThread> {};

TEST_P(AppE2eBusyInstance, ALaunchWaitsForTheBusyInstanceAndIsActedOnThere) {
  auto running = launch_instructed("running");
  ASSERT_TRUE(running.started());
  ASSERT_TRUE(eventually([&] { return setup_page_ready(running); })) << running.output();

  instruct("hold-main-thread", std::to_string(GetParam().held_ms));
  ASSERT_TRUE(eventually([&] { return count(running.output(), "the main thread is held") >= 1; }))
      << running.output();
  auto later = launch("later");
  ASSERT_TRUE(later.started());
  // It ends, handed over, or (had it been taken for a second instance) shows its own setup page.
  ASSERT_TRUE(eventually([&] { return !later.running() || setup_page_ready(later); })) << later.output();
  ASSERT_FALSE(later.running()) << "the launch became a second instance: " << later.output();
  EXPECT_EQ(later.wait(), std::optional<int>(0)) << later.output();

  EXPECT_TRUE(eventually([&] { return count(running.output(), "a later launch was handed over") >= 1; }))
      << running.output();
  EXPECT_GT(running.output().find("a later launch was handed over"),
            running.output().find("the main thread goes on"))
      << running.output();
  EXPECT_TRUE(running.running()) << running.output();
  // One setup window, the running instance's, shown again by the launch.
  EXPECT_TRUE(eventually([&] { return shown_setup_windows().size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Held, AppE2eBusyInstance,
                         ::testing::Values(BusyMainThread{"held_4_s", 4000},
                                           BusyMainThread{"held_6_s", 6000}),
                         velkor_test::case_name(&BusyMainThread::name));

// Twenty launches at once with none running (the first time, and again over the socket the killed
// instance left behind): exactly one becomes the instance, the others hand over to it and end with 0.
TEST_F(AppE2e, TwentyLaunchesAtOnceBecomeOneInstance) {
  constexpr int kLaunches = 20;
  constexpr int kRepetitions = 5;
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    SCOPED_TRACE("repetition " + std::to_string(repetition));
    ASSERT_TRUE(eventually([&] { return shown_setup_windows().empty(); }))
        << "the last repetition's app stays";
    std::vector<std::unique_ptr<Process>> launches;
    for (int i = 0; i < kLaunches; ++i) {
      launches.push_back(
          std::make_unique<Process>(launch("burst-" + std::to_string(repetition) + "-" + std::to_string(i))));
      ASSERT_TRUE(launches.back()->started());
    }
    // Settled: each launch ended or shows a setup page of its own.
    EXPECT_TRUE(eventually([&] {
      return std::ranges::all_of(launches,
                                 [](auto& app) { return !app->running() || setup_page_ready(*app); });
    })) << "launches neither handed over nor started";
    std::vector<Process*> instances;
    for (auto& app : launches) {
      if (app->running()) {
        instances.push_back(app.get());
      } else {
        EXPECT_EQ(app->wait(), std::optional<int>(0)) << app->output();
      }
    }
    ASSERT_EQ(instances.size(), 1u) << "launches that stayed (" << shown_setup_windows().size()
                                    << " setup windows shown)";
    EXPECT_TRUE(eventually([&] {
      return count(instances.front()->output(), "a later launch was handed over") == kLaunches - 1;
    })) << instances.front()->output();
    EXPECT_TRUE(eventually([&] { return shown_setup_windows().size() == 1; }));
  }
}

// The person quits (closes the setup window) and starts the app again while the exit work runs: the
// later instance holds Ctrl+Space, and still does once the quitting one is gone.
TEST_F(AppE2e, ALaunchDuringTheExitWorkOwnsTheShortcut) {
  const auto go_on = base_ / "exit-work-goes-on";
  auto quitting =
      launch("quitting", {{"VELKOR_TEST_HOLD_EXIT_UNTIL", go_on.string()}}, "velkor-tarvo-test-seams");
  ASSERT_TRUE(quitting.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable && setup_page_ready(quitting);
  })) << quitting.output();
  ASSERT_FALSE(outside_grab_of_ctrl_space_succeeds()) << "the instance does not hold Ctrl+Space";
  ASSERT_TRUE(ask_to_close("VelkorBot"));
  ASSERT_TRUE(eventually([&] { return count(quitting.output(), "the exit work waits for") >= 1; }))
      << quitting.output();

  auto later = launch("later");
  ASSERT_TRUE(later.started());
  ASSERT_TRUE(eventually([&] { return setup_page_ready(later) || !later.running(); })) << later.output();
  ASSERT_TRUE(later.running()) << later.output();
  EXPECT_FALSE(outside_grab_of_ctrl_space_succeeds())
      << "Ctrl+Space belongs to no instance during the exit work";

  { std::ofstream touch(go_on); }
  EXPECT_EQ(quitting.wait(), std::optional<int>(0)) << quitting.output();
  EXPECT_FALSE(outside_grab_of_ctrl_space_succeeds())
      << "Ctrl+Space belongs to no instance once the quitting one is gone: " << later.output();
  EXPECT_TRUE(later.running()) << later.output();
}

// The instance that quits hands the data folder on with the rest: a write it still has in flight during
// its exit work, once a later launch took over, is not written and leaves the later one's files alone.
TEST_F(AppE2e, AWriteOfTheQuittingInstanceDoesNotLandAfterALaterOneTookOver) {
  const auto go_on = base_ / "exit-work-goes-on";
  auto quitting = launch_instructed("quitting", {{"VELKOR_TEST_HOLD_EXIT_UNTIL", go_on.string()}});
  ASSERT_TRUE(quitting.started());
  ASSERT_TRUE(eventually([&] {
    auto shown = setup_window();
    return shown && shown->viewable && setup_page_ready(quitting);
  })) << quitting.output();
  ASSERT_TRUE(ask_to_close("VelkorBot"));
  ASSERT_TRUE(eventually([&] { return count(quitting.output(), "the exit work waits for") >= 1; }))
      << quitting.output();
  auto later = launch("later");
  ASSERT_TRUE(later.started());
  ASSERT_TRUE(eventually([&] { return setup_page_ready(later) || !later.running(); })) << later.output();
  ASSERT_TRUE(later.running()) << later.output();

  instruct("write-console-address", "https://stale.acme.test");
  ASSERT_TRUE(eventually([&] {
    return count(quitting.output(), "the test's write of the console address") >= 1;
  })) << quitting.output();
  EXPECT_EQ(count(quitting.output(), "the test's write of the console address: not written"), 1u)
      << quitting.output();
  for (const auto& entry : fs::recursive_directory_iterator(base_ / "data")) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str().find("stale.acme.test"), std::string::npos)
          << entry.path() << " was written by the instance that quit: " << text.str();
    }
  }

  { std::ofstream touch(go_on); }
  EXPECT_EQ(quitting.wait(), std::optional<int>(0)) << quitting.output();
  EXPECT_TRUE(later.running()) << later.output();
}

// The setup page sends quit_app and, in the same turn, commands that reach the company: once the quit
// began none of them starts, so the company hears nothing and the app ends with 0. Repeated, since the
// commands race the loop's end.
class AppE2eQuit : public AppE2e {
 protected:
  void SetUp() override {
    if (!company_.enter(scratch_, {.hosts = {"acme.test"}, .own_x11_sockets = true})) {
      return;
    }
    ASSERT_TRUE(company_.serve());
    AppE2e::SetUp();
  }

  void TearDown() override {
    company_.stop();
    AppE2e::TearDown();
  }

  velkor_test::TempDir scratch_{"app-quit"};
  velkor_test::LoopbackCompany company_;
};

TEST_F(AppE2eQuit, NoCommandSentWithTheQuitStarts) {
  constexpr int kRepetitions = 5;
  const std::string script =
      "(function () { var ipc = window.__VELKOR_IPC__; ipc.invoke('quit_app', {});"
      " for (var i = 0; i < 20; i++) { ipc.invoke('link_device', {address: 'https://acme.test'}); } })();";
  for (int repetition = 0; repetition < kRepetitions; ++repetition) {
    SCOPED_TRACE("repetition " + std::to_string(repetition));
    ASSERT_TRUE(eventually([&] { return shown_setup_windows().empty(); }))
        << "the last repetition's app stays";
    auto app = launch_instructed("quit-" + std::to_string(repetition));
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(eventually([&] { return setup_page_ready(app); })) << app.output();
    // The page's calls reach the main thread together: it is held while the page sends them.
    instruct("setup-page-script", script);
    instruct("hold-main-thread", "300");
    EXPECT_EQ(app.wait(), std::optional<int>(0)) << app.output();
    EXPECT_EQ(company_->requests_to("/hosted/auth/device/start").size(), 0u) << app.output();
    EXPECT_EQ(count(app.output(), "command link_device resolved") +
                  count(app.output(), "command link_device rejected"),
              0u)
        << app.output();
  }
}

}  // namespace

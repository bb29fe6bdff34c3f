// The road of opening the console, taken as a user takes it through the whole program: the app
// started as run_app starts it on the real desktop backend under a private X server; the setup page's
// form filled with the X pointer and keyboard; open_console, the navigation guard, the real workspace page
// from the app's own assets and its company calls through the native proxy to fake-company, which plays the
// company on 127.0.0.1:443 under its own host name inside a private network and mount namespace; and a
// private session bus with an unlocked keyring as the system's credential store.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_watchdog.hpp"
#include "case_name.hpp"
#include "connection/access_store.hpp"
#include "connection/company_address.hpp"
#include "connection/connection_state.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "page_probe.hpp"
#include "platform/app.hpp"
#include "private_session.hpp"
#include "shell/app_context.hpp"
#include "shell/application.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/services.hpp"
#include "shell/start.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "temp_dir.hpp"
#include "xvfb.hpp"

namespace velkor_tarvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::json::Value;

// Only guards against a hang; nothing here measures time.
constexpr auto kPatience = 60s;
constexpr const char* kHost = "acme.test";
constexpr const char* kAddress = "https://acme.test";
constexpr const char* kKey = "clave-buena-0123";
constexpr const char* kWrongKey = "clave-mala-4567";
constexpr const char* kWorker = "wk-0123456789abcdef0123456789abcdef";
constexpr const char* kConnected = "Tu espacio está conectado.";
constexpr const char* kNotConfirmed =
    "La empresa no confirmó el acceso a tiempo. Conserva tu clave e inténtalo otra vez.";
constexpr const char* kNotConnected =
    "No se pudo conectar. Revisa la dirección y la clave e inténtalo otra vez.";

template <typename Done>
bool eventually(Done done) {
  return velkor_test::eventually(done, kPatience);
}

// One page command as it reached the native side, and the setup page's answer once given.
struct Call {
  std::string command;
  std::string window;
  Value args;
  std::optional<bool> ok;
  Value answer;
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

// Every page command the app receives, in order. "probe" is this test's own: a script evaluated in
// a page reports through it what the page shows, and it never reaches the app.
class CommandLog {
 public:
  std::size_t add(Call call) { return calls_.add(std::move(call)); }

  void answered(std::size_t index, bool ok, Value answer) {
    calls_.change(index, [&](Call& call) {
      call.ok = ok;
      call.answer = std::move(answer);
    });
  }

  std::optional<Call> wait_for(const std::function<bool(const Call&)>& match,
                               std::chrono::milliseconds patience = kPatience) {
    return calls_.wait_for(match, patience);
  }

  std::optional<Call> wait_for_answer(const std::string& command) {
    return wait_for([&](const Call& call) { return call.command == command && call.ok.has_value(); });
  }

  std::vector<Call> calls() { return calls_.calls(); }

 private:
  velkor_test::RecordedCalls<Call> calls_;
};

// Passes a setup page's answer on and writes it into the log.
class LoggedResponder final : public platform::Responder {
 public:
  LoggedResponder(std::shared_ptr<platform::Responder> inner, CommandLog& log, std::size_t index)
      : inner_(std::move(inner)), log_(log), index_(index) {}

  void resolve(Value value) override {
    log_.answered(index_, true, value);
    inner_->resolve(std::move(value));
  }
  void reject(Value error) override {
    log_.answered(index_, false, error);
    inner_->reject(std::move(error));
  }
  void resolve_json_text(std::string text) override {
    log_.answered(index_, true, support::json::parse(text).value_or(Value()));
    inner_->resolve_json_text(std::move(text));
  }

 private:
  std::shared_ptr<platform::Responder> inner_;
  CommandLog& log_;
  std::size_t index_;
};

// The desktop backend, with the page commands passing through the log on their way to the app.
class LoggedBackend final : public platform::Backend {
 public:
  explicit LoggedBackend(CommandLog& log)
      : inner_(platform::make_desktop_backend({"console-road-e2e"})), log_(log) {}

  platform::Result<std::shared_ptr<platform::App>> build(platform::AppOptions options) override {
    options.authorize_command = [authorize =
                                     std::move(options.authorize_command)](const platform::Invoke& invoke) {
      return invoke.command == "probe" || authorize(invoke);
    };
    options.on_command = [handle = std::move(options.on_command), &log = log_](platform::Invoke invoke) {
      Value args = std::holds_alternative<Value>(invoke.body) ? std::get<Value>(invoke.body) : Value();
      const auto index = log.add({invoke.command, invoke.caller.window_label, args, std::nullopt, Value()});
      if (invoke.command == "probe") {
        invoke.responder->resolve(nullptr);
        return true;
      }
      // The workspace page's answers carry the company's bytes; only the setup page's are kept.
      if (invoke.caller.window_label == "main") {
        invoke.responder = std::make_shared<LoggedResponder>(std::move(invoke.responder), log, index);
      }
      return handle(std::move(invoke));
    };
    return inner_->build(std::move(options));
  }

 private:
  std::unique_ptr<platform::Backend> inner_;
  CommandLog& log_;
};

std::string compact(const Value& value) {
  return support::json::write_compact(value);
}

// A company that keeps one reply back past one of the pages' own time-outs, as a slow machine keeps a
// page's work back: the reply to `path` comes `late` after that time-out began, which is the page's
// request to `path` itself or the setup page's request to open the console.
struct LateReply {
  const char* name;
  const char* path;
  enum class Since { request, open_console } since;
  std::chrono::milliseconds late;
};

class ConsoleRoadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // First of all: every thread and process the test starts from here on lives inside.
    if (!server_.enter(scratch_, {.hosts = {kHost}, .own_x11_sockets = true})) {
      return;
    }
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    session_.emplace(/*with_keyring=*/true, /*keep_display=*/true);
    ASSERT_FALSE(HasFailure());

    // The company knows one key: its workspace API answers 401 to any other.
    const Value compatibility{{"api_version", "1.4.0"},
                              {"capabilities", Value::array({"workspace.http.v1"})},
                              {"client_protocol_max", 1},
                              {"client_protocol_min", 1},
                              {"protocol_version", 1}};
    const Value me{{"role", "worker"}, {"subject_id", kWorker}, {"company_id", "Acme"}};
    const auto route = [this](std::string path, const Value& body) {
      auto reply = fake_company::Reply::json(200, compact(body));
      if (late_ && path == late_->path) {
        hold_back(reply, *late_);
      }
      return fake_company::Route{"GET", std::move(path), {std::move(reply)}, std::string(kKey)};
    };
    ASSERT_TRUE(server_.serve(fake_company::Scenario{
        .routes = {route("/hosted/compatibility", compatibility), route("/hosted/me", me),
                   route("/hosted/tasks", Value{{"items", Value::array()}})}}));
  }

  void TearDown() override { server_.stop(); }

  // Starts the program as run_app does, runs `scenario` on its own thread while the event loop runs
  // here, and ends the program with it.
  void run(const std::function<void(platform::App&)>& scenario) {
    LoggedBackend backend(log_);
    auto runtime = std::make_shared<support::runtime::Runtime>();
    // How long the company may take to confirm, and the pages' own time-outs, are not what these
    // tests are about: on a busy machine WebKit alone may take their time to load the workspace page.
    // All of them get the same room, so that they still run out in the program's own order.
    const double room = velkor_test::timeout_room();
    auto started = shell::start_application(
        backend, shell::make_services, runtime,
        [] { return shell::build_app_context(shell::embedded_web_assets()); }, room);
    ASSERT_TRUE(started.has_value()) << started.error();
    started->application->set_confirmation_wait([room](connection::ConnectionState& state,
                                                       std::uint64_t generation,
                                                       std::chrono::nanoseconds timeout) {
      return state.wait_for_confirmations(
          generation, std::chrono::duration_cast<std::chrono::nanoseconds>(timeout * room));
    });
    auto app = started->app;
    std::thread driver([&] {
      scenario(*app);
      app->exit(0);
    });
    const int code = velkor_test::run_with_watchdog(*app, 3 * kPatience);
    driver.join();
    runtime->shutdown();
    EXPECT_EQ(code, 0);
  }

  // Asks the setup page to report `expression` until `accept` holds.
  std::optional<Value> probe_until(platform::App& app, const std::string& expression,
                                   const std::function<bool(const Value&)>& accept) {
    return velkor_test::probe_until<Call>(
        probes_,
        [&](const std::string& script) {
          auto page = app.webview("main");
          if (!page) {
            return false;
          }
          (void)page->evaluate_script(script);
          return true;
        },
        [&](const std::function<bool(const Call&)>& match, std::chrono::milliseconds patience) {
          return log_.wait_for(match, patience);
        },
        expression, accept, kPatience);
  }

  std::optional<std::string> status(platform::App& app, const std::string& expected) {
    auto shown = probe_until(app, "document.getElementById('status').textContent", [&](const Value& v) {
      return v.is_string() && v.get<std::string>() == expected;
    });
    return shown ? std::optional(shown->get<std::string>()) : std::nullopt;
  }

  // The centre of a setup page element on the screen, once the page has settled: the window at its
  // size and place and no animation running.
  std::optional<std::pair<int, int>> centre_of(platform::App& app, const std::string& id, std::uint32_t width,
                                               std::uint32_t height) {
    if (!eventually([&] { return window_shows(app, "main", width, height); })) {
      ADD_FAILURE() << "the setup window did not take its " << width << " x " << height << " size";
      return std::nullopt;
    }
    auto found = probe_until(
        app,
        "(function () { var r = document.getElementById('" + id +
            "').getBoundingClientRect(); return document.getAnimations().length === 0 && innerWidth === " +
            std::to_string(width) + " && innerHeight === " + std::to_string(height) +
            " && r.width > 0 ? [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)] : null; "
            "})()",
        [](const Value& v) { return v.is_array(); });
    auto position =
        app.window("main") ? app.window("main")->outer_position() : platform::fail("no setup window");
    if (!found || !position) {
      ADD_FAILURE() << "#" << id << " never settled on the setup page";
      return std::nullopt;
    }
    return std::pair{position->x + (*found)[0].get<int>(), position->y + (*found)[1].get<int>()};
  }

  // Clicks an element with the X pointer and waits until the page has given it the focus.
  bool click(platform::App& app, const std::string& id, std::uint32_t width, std::uint32_t height,
             bool takes_focus) {
    auto centre = centre_of(app, id, width, height);
    if (!centre || !xdotool({"mousemove", "--sync", std::to_string(centre->first),
                             std::to_string(centre->second), "click", "1"})) {
      return false;
    }
    return !takes_focus || probe_until(app, "document.activeElement && document.activeElement.id",
                                       [&](const Value& v) { return v == id; });
  }

  // Types into the focused field on the X keyboard, over what it held, and waits until it holds `text`.
  bool type(platform::App& app, const std::string& id, const std::string& text) {
    return xdotool({"key", "--clearmodifiers", "ctrl+a"}) && xdotool({"type", "--delay", "15", text}) &&
           probe_until(app, "document.getElementById('" + id + "').value",
                       [&](const Value& v) { return v == text; });
  }

  // The user opens the panel with the corner toggle, types the company address over the one shown and
  // the key, and presses Enter.
  bool connect_as_user(platform::App& app, const std::string& key) {
    if (!log_.wait_for_answer("access_saved")) {
      ADD_FAILURE() << "the setup page never finished its start";
      return false;
    }
    const std::vector<std::pair<std::string, std::function<bool()>>> steps{
        {"click the toggle", [&] { return click(app, "toggle", 256, 32, false); }},
        {"click the address field", [&] { return click(app, "address", 656, 274, true); }},
        {"type the address", [&] { return type(app, "address", kAddress); }},
        {"click the key field", [&] { return click(app, "access", 656, 274, true); }},
        {"type the key", [&] { return type(app, "access", key); }},
        {"press Enter", [] { return press("Return"); }},
    };
    for (const auto& [step, done] : steps) {
      if (!done()) {
        ADD_FAILURE() << "the user could not " << step << " on the X pointer and keyboard";
        return false;
      }
    }
    return true;
  }

  static bool press(const std::string& key) { return xdotool({"key", key}); }

  // The user connects with the company's key: the workspace opens in the notch, and the key and
  // address are remembered.
  void open_and_remember();

  static bool xdotool(std::vector<std::string> args) {
    support::process::Command command;
    command.program = "/usr/bin/xdotool";
    command.args = std::move(args);
    const char* display = std::getenv("DISPLAY");
    command.env = {{"DISPLAY", display != nullptr ? display : ""}};
    command.pipe_stdin = false;
    auto child = support::process::spawn(command);
    if (!child) {
      return false;
    }
    auto status = child->wait_for(velkor_test::scaled(kPatience));
    return status && *status && (*status)->success();
  }

  static bool window_shows(platform::App& app, std::string_view label, std::uint32_t width,
                           std::uint32_t height) {
    auto window = app.window(label);
    if (!window || !window->is_visible().value_or(false)) {
      return false;
    }
    auto size = window->inner_size();
    auto position = window->outer_position();
    return size && size->width == width && size->height == height && position &&
           position->x == static_cast<std::int32_t>((1920 - width) / 2) && position->y == 0;
  }

  std::optional<std::string> saved_key() const {
    auto origin = connection::normalize_console_address(kAddress);
    return origin ? session_->secret_tool_lookup(connection::company_credential_target(*origin))
                  : std::nullopt;
  }

  fs::path console_url() const { return session_->data_folder() / "console-url"; }

  // Sets `reply` to come as `late` says.
  void hold_back(fake_company::Reply& reply, const LateReply& late) {
    if (late.since == LateReply::Since::request) {
      reply.delay = late.late;
      return;
    }
    reply.held_until = [this, wait = late.late] {
      const auto calls = log_.calls();
      const auto open = std::ranges::find(calls, std::string("open_console"), &Call::command);
      return open != calls.end() && std::chrono::steady_clock::now() >= open->at + wait;
    };
  }

  // Set before SetUp: the one reply the company keeps back.
  std::optional<LateReply> late_;
  velkor_test::TempDir scratch_{"console-road"};
  std::optional<velkor_test::PrivateSession> session_;
  velkor_test::LoopbackCompany server_;
  CommandLog log_;
  std::atomic<int> probes_{0};
};

TEST_F(ConsoleRoadE2e, ATypedAddressAndKeyOpenTheCompanysWorkspaceInTheNotchAndAreRemembered) {
  open_and_remember();
}

// A machine slower than the pages' own time-outs, played by a company that keeps a reply back past
// one of them: the road still opens, as the test build gives those time-outs room.
class SlowConsoleRoadE2e : public ConsoleRoadE2e, public ::testing::WithParamInterface<LateReply> {
 protected:
  SlowConsoleRoadE2e() { late_ = GetParam(); }
};

TEST_P(SlowConsoleRoadE2e, ATypedAddressAndKeyOpenTheWorkspaceWhileAPageTimeOutWouldRunOut) {
  open_and_remember();
}

INSTANTIATE_TEST_SUITE_P(
    PagesTimeOuts, SlowConsoleRoadE2e,
    ::testing::Values(
        // The workspace page's compatibility check gives up after 8 s of its own.
        LateReply{"TheCompatibilityCheck", "/hosted/compatibility", LateReply::Since::request, 9s},
        // The setup page gives up on the console after 25 s of its own.
        LateReply{"TheSetupPagesWaitForTheConsole", "/hosted/me", LateReply::Since::open_console, 26s}),
    velkor_test::case_name(&LateReply::name));

void ConsoleRoadE2e::open_and_remember() {
  std::optional<Call> opened;
  std::optional<std::string> shown;
  bool morphed = false;
  std::optional<std::string> remembered;
  run([&](platform::App& app) {
    if (!connect_as_user(app, kKey)) {
      return;
    }
    opened = log_.wait_for_answer("open_console");
    shown = status(app, kConnected);
    // The workspace page, collapsed and idle, asked for "peek": the notch took its place, and the
    // setup window went away.
    morphed = eventually([&] {
      auto main = app.window("main");
      return window_shows(app, "notch", 96, 32) && main && main->is_visible() == false;
    });
    // The key typed with "Guardar acceso" checked is written once the page confirmed it.
    eventually([&] { return saved_key().has_value(); });
    remembered = saved_key();
  });

  ASSERT_TRUE(opened.has_value()) << "open_console was never answered";
  EXPECT_EQ(opened->window, "main");
  EXPECT_EQ(compact(opened->args),
            compact(Value{{"access", kKey}, {"address", kAddress}, {"remember", true}, {"showChat", true}}));
  EXPECT_EQ(opened->ok, std::optional(true)) << compact(opened->answer);
  EXPECT_EQ(opened->answer, Value());
  EXPECT_EQ(shown, std::optional<std::string>(kConnected)) << "the setup page did not show the connection";
  EXPECT_TRUE(morphed) << "the notch did not take the workspace page's place";
  EXPECT_EQ(remembered, std::optional<std::string>(kKey));
  EXPECT_EQ(velkor_test::read_file(console_url()), "https://acme.test/");

  // The workspace page went through the native side only: its handshake, then the company calls.
  std::vector<std::string> workspace_commands;
  std::set<std::string> nonces;
  for (const auto& call : log_.calls()) {
    if (call.window == "notch") {
      workspace_commands.push_back(call.command == "workspace_request" ? call.args.value("path", "?")
                                                                       : call.command);
      if (call.command == "workspace_request") {
        nonces.insert(call.args.value("nonce", ""));
      }
    }
    // The key went from the setup page to the native side, and no page ever sent it back (this
    // test's own probe read the field as the user typed).
    if (call.command != "open_console" && call.command != "probe") {
      EXPECT_EQ(compact(call.args).find(kKey), std::string::npos) << call.command;
    }
  }
  ASSERT_GE(workspace_commands.size(), 3u);
  EXPECT_EQ(std::vector(workspace_commands.begin(), workspace_commands.begin() + 3),
            (std::vector<std::string>{"workspace_handshake", "/hosted/compatibility", "/hosted/me"}));
  // Every call carried the one nonce the page was given.
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_EQ(nonces.begin()->size(), 32u);

  // The first calls reached the company in the page's order, each with the key as its bearer token.
  const auto requests = server_->requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/hosted/compatibility");
  EXPECT_EQ(requests[1].target, "/hosted/me");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET") << request.target;
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kKey)) << request.target;
  }
}

TEST_F(ConsoleRoadE2e, AKeyTheCompanyRefusesSignsTheWorkspaceOutAndNothingIsStored) {
  std::optional<Call> opened;
  std::optional<std::string> shown;
  bool notch_gone = false;
  run([&](platform::App& app) {
    if (!connect_as_user(app, kWrongKey)) {
      return;
    }
    opened = log_.wait_for_answer("open_console");
    shown = status(app, kNotConnected);
    // The workspace went, and the setup window came back with its form open.
    notch_gone =
        eventually([&] { return app.window("notch") == nullptr && window_shows(app, "main", 656, 274); });
  });

  ASSERT_TRUE(opened.has_value()) << "open_console was never answered";
  EXPECT_EQ(opened->ok, std::optional(false));
  EXPECT_EQ(opened->answer, Value(kNotConfirmed));
  EXPECT_EQ(shown, std::optional<std::string>(kNotConnected)) << "the setup page did not show the failure";
  EXPECT_TRUE(notch_gone) << "the signed-out workspace stayed open, or the setup form did not come back";
  EXPECT_FALSE(saved_key().has_value());
  EXPECT_FALSE(fs::exists(console_url()));

  // The company refused the first call; the page asked nothing more of it.
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/hosted/compatibility");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kWrongKey));
}

}  // namespace
}  // namespace velkor_tarvo::testing

// The embedded workspace page in WebKitGTK under a private X server, in a hidden notch window as
// the app opens it: scripted answers stand in for the workspace commands, and a navigation handler
// records and cancels the special addresses as the app's navigation guard does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "assets/web_asset_store.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "support/json.hpp"
#include "xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using support::json::Value;

constexpr auto kPatience = 30s;
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";
constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";
constexpr const char* kWindowPrefix = "https://acme.example/__velkor-window__/";

// The globals the app defines in the notch before the page runs; the notch starts hidden.
std::string initialization_script() {
  const std::string nonce = kNonce;
  return "Object.defineProperty(window, '__VELKOR_NATIVE_NONCE', { value: '" + nonce +
         "', writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_NATIVE_VISIBLE', { value: false, writable: false, configurable: true });"
         "Object.defineProperty(window, '__VELKOR_NATIVE_CONTROL_VERSION', { value: 3, writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_CONNECTOR_AUTHORIZATION_VERSION', { value: 1, writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_UPDATE_VERSION', { value: 1, writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_LOCAL_DESKTOP_VERSION', { value: 2, writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_NOTCH_FIT_VERSION', { value: 1, writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_WORKSPACE_ADDRESS', { value: \"https://acme.example/#/pelmo-notch\", "
         "writable: false, configurable: false });"
         "Object.defineProperty(window, '__VELKOR_INITIAL_ACCESS', { value: \"clave-1\", writable: false, configurable: true });";
}

Value company_reply(int status, const Value& body) {
  const auto text = support::json::write_compact(body);
  Value bytes = Value::array();
  for (unsigned char c : text) {
    bytes.push_back(static_cast<int>(c));
  }
  return Value{{"status", status}, {"content_type", "application/json"}, {"bytes", bytes}};
}

Value answer_for(const std::string& command, const Value& args) {
  if (command == "workspace_handshake") {
    return Value{{"protocol", 3},        {"ui_version", "0.1.21"},      {"origin", "https://acme.example"},
                 {"nonce", kNonce},      {"share_supported", false},    {"notifications_supported", false}};
  }
  if (command == "workspace_request") {
    const auto path = args.value("path", std::string());
    if (path == "/hosted/compatibility") {
      return company_reply(200, Value{{"api_version", "1.0.0"},
                                      {"capabilities", Value::array({"workspace.http.v1"})},
                                      {"client_protocol_max", 1},
                                      {"client_protocol_min", 1},
                                      {"protocol_version", 1}});
    }
    if (path == "/hosted/me") {
      return company_reply(200, Value{{"role", "worker"},
                                      {"subject_id", "wk-" + std::string(32, 'a')},
                                      {"company_id", "Acme"}});
    }
    if (path == "/hosted/tasks") {
      return company_reply(200, Value{{"items", Value::array()}});
    }
    return company_reply(404, Value::object());
  }
  return Value();
}

class Recorder {
 public:
  void add(std::string address) {
    {
      std::lock_guard lock(mutex_);
      addresses_.push_back(std::move(address));
    }
    changed_.notify_all();
  }

  // The recorded special addresses (after the prefix) once `count` have arrived, or all of them on
  // time-out.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return addresses_.size() >= count; });
    return addresses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> addresses_;
};

class WorkspacePageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
  }
};

TEST_F(WorkspacePageE2e, AHiddenNotchGetsItsFirstPresentationAndConfirmAccessWithTheNextOne) {
  Recorder recorder;
  std::atomic<bool> own_page_left{false};
  platform::AppOptions options;
  options.assets = velkor_tarvo::assets::web_asset_store();
  options.content_security_policy = kPolicy;
  options.on_command = [](platform::Invoke invoke) {
    const Value args = std::holds_alternative<Value>(invoke.body) ? std::get<Value>(invoke.body) : Value();
    invoke.responder->resolve(answer_for(invoke.command, args));
    return true;
  };
  platform::WindowConfig window;
  window.label = "notch";
  window.title = "VelkorBot";
  window.width = 656;
  window.height = 168;
  window.decorations = false;
  window.transparent = true;
  window.visible = false;
  window.webview.url = "native-workspace.html#/pelmo-notch";
  window.webview.initialization_scripts = {initialization_script()};
  window.webview.on_navigation = [&](const std::string& address) {
    if (address.starts_with(kWindowPrefix)) {
      recorder.add(address.substr(std::string(kWindowPrefix).size()));
      return false;
    }
    const bool own = address.starts_with(std::string(platform::kAppOrigin) + "/native-workspace.html");
    own_page_left = own_page_left || !own;
    return own;
  };
  options.windows.push_back(std::move(window));
  auto app = platform::make_desktop_backend({"workspace-page-e2e"})->build(std::move(options));
  ASSERT_TRUE(app) << app.error().message;

  std::vector<std::string> seen;
  std::thread driver([&] {
    seen = recorder.wait_for(3);
    (*app)->exit(0);
  });
  const int code = (*app)->run();
  driver.join();
  EXPECT_EQ(code, 0);
  ASSERT_GE(seen.size(), 3u) << "only " << seen.size() << " special addresses arrived";
  // Nothing shows the notch here: the first presentation comes from ordinary tasks, not frames.
  EXPECT_EQ(seen[0], "peek-instant");
  EXPECT_EQ(seen[1], "confirm-access");
  EXPECT_TRUE(seen[2] == "peek" || seen[2] == "peek-instant") << seen[2];
  EXPECT_FALSE(own_page_left);
}

}  // namespace

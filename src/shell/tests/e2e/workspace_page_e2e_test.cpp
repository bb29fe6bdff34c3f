// The embedded workspace page in WebKitGTK under a private X server, in a hidden notch window as
// the app opens it: scripted answers stand in for the workspace commands, and a navigation handler
// records and cancels the special addresses as the app's navigation guard does.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "assets/web_asset_store.hpp"
#include "page_probe.hpp"
#include "platform/app.hpp"
#include "platform/bridge.hpp"
#include "support/json.hpp"
#include "workspace_page_double.hpp"
#include "xvfb.hpp"

namespace {

using namespace velkor_test::workspace_double;

Value answer_for(const std::string& command, const Value& args) {
  if (command == "workspace_handshake") {
    return handshake_answer();
  }
  if (command == "workspace_request") {
    const auto path = args.value("path", std::string());
    if (auto reply = start_up_reply(path); !reply.is_null()) {
      return reply;
    }
    if (path == "/hosted/tasks") {
      return company_reply(200, Value{{"items", Value::array()}});
    }
    return company_reply(404, Value::object());
  }
  return Value();
}

class WorkspacePageE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
  }
};

TEST_F(WorkspacePageE2e, AHiddenNotchGetsItsFirstPresentationAndConfirmAccessWithTheNextOne) {
  AddressRecorder recorder;
  std::atomic<bool> own_page_left{false};
  platform::AppOptions options;
  options.assets = velkor_tarvo::assets::web_asset_store();
  options.content_security_policy = kPolicy;
  velkor_test::give_page_timeouts_room(options);
  options.on_command = [](platform::Invoke invoke) {
    const Value args = std::holds_alternative<Value>(invoke.body) ? std::get<Value>(invoke.body) : Value();
    invoke.responder->resolve(answer_for(invoke.command, args));
    return true;
  };
  // The globals the app defines in the notch before the page runs; the notch starts hidden.
  auto window = notch_window(168, {.visible = false});
  window.transparent = true;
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

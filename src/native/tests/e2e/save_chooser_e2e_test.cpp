#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app_watchdog.hpp"
#include "eventually.hpp"
#include "native/service.hpp"
#include "native/texts.hpp"
#include "platform/app.hpp"
#include "scoped_env.hpp"
#include "xvfb.hpp"

namespace velkor_tarvo::native {
namespace {

using namespace std::chrono_literals;

// The trimmed standard output of a command (xdotool, xprop), or "" when it fails.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
      out += buffer.data();
    }
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
    out.pop_back();
  }
  return out;
}

// Polls `command` until it gives a non-empty answer or the patience runs out.
std::string wait_for(const std::string& command) {
  std::string out;
  (void)velkor_test::eventually([&] { return !(out = output_of(command)).empty(); }, velkor_test::kPatience,
                                50ms);
  return out;
}

// A desktop app with a notch window, run on this (the main) thread while `user` plays the user on
// another; a watchdog ends a scenario that hangs.
class ChooserE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velkor_test::Xvfb::ensure()) {
      GTEST_SKIP() << "Xvfb is not available";
    }
    if (output_of("command -v xdotool").empty()) {
      GTEST_SKIP() << "xdotool is not installed";
    }
    platform::WindowConfig notch;
    notch.label = "notch";
    notch.title = "velkor-notch-under-test";
    notch.width = 656;
    notch.height = 308;
    notch.decorations = false;
    platform::AppOptions options;
    options.windows.push_back(notch);
    auto built = platform::make_desktop_backend({"chooser-test"})->build(std::move(options));
    ASSERT_TRUE(built) << built.error().message;
    app_ = *built;
  }

  int run(const std::function<void()>& user) {
    std::thread acting([&] {
      user();
      app_->exit(0);
    });
    const int code = velkor_test::run_with_watchdog(*app_);
    acting.join();
    return code;
  }

  // The chooser starts no settings daemon or file-system service that would outlive the test.
  velkor_test::ScopedEnv settings_{"GSETTINGS_BACKEND", "memory"};
  velkor_test::ScopedEnv vfs_{"GIO_USE_VFS", "local"};
  std::shared_ptr<platform::App> app_;
};

// The real GTK save chooser, without a window manager: it opens modal to and transient for the notch
// with the product's title, takes the keyboard focus, and Escape cancels it.
TEST_F(ChooserE2E, SaveChooserOpensModalToTheNotchWithItsTitleAndEscapeCancelsIt) {
  NativeSide native([this] { return app_.get(); });
  std::optional<PathChoice> choice;
  std::string title, focused, chooser, transient_for, state, notch_id;
  const int code = run([&] {
    std::thread task([&] { choice = native.save_dialog("informe.txt", {}); });
    chooser = wait_for("xdotool search --name '^Guardar entrega de VelkorBot$'");
    if (!chooser.empty()) {
      title = output_of("xdotool getwindowname " + chooser);
      notch_id = output_of("xdotool search --name '^velkor-notch-under-test$'");
      transient_for = output_of("xprop -id " + chooser + " WM_TRANSIENT_FOR");
      // The window has its name before it is mapped, and the modal state is set when it maps.
      (void)velkor_test::eventually(
          [&] {
            state = output_of("xprop -id " + chooser + " _NET_WM_STATE");
            return state.find("_NET_WM_STATE_MODAL") != std::string::npos;
          },
          velkor_test::kPatience, 20ms);
      // The chooser asks for the focus once mapped.
      (void)velkor_test::eventually(
          [&] {
            focused = output_of("xdotool getwindowfocus");
            return focused == chooser;
          },
          velkor_test::kPatience, 20ms);
      (void)output_of("xdotool key --clearmodifiers Escape");
    }
    task.join();
  });

  ASSERT_EQ(code, 0);
  ASSERT_FALSE(chooser.empty()) << "no chooser window appeared";
  EXPECT_EQ(title, kSaveDialogTitle);
  EXPECT_EQ(focused, chooser);
  ASSERT_FALSE(notch_id.empty());
  // xprop prints the parent as hexadecimal, xdotool as decimal.
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(notch_id));
  EXPECT_NE(transient_for.find(std::string("window id # ") + hex), std::string::npos)
      << transient_for << " / " << hex;
  EXPECT_NE(state.find("_NET_WM_STATE_MODAL"), std::string::npos) << state;
  ASSERT_TRUE(choice.has_value());
  ASSERT_TRUE(*choice) << choice->error();
  EXPECT_FALSE(choice->value().has_value());
}

// The folder picker goes with the notch and answers none.
TEST_F(ChooserE2E, FolderPickerGoesWithTheNotchAndAnswersNone) {
  NativeSide native([this] { return app_.get(); });
  std::optional<PathChoice> choice;
  std::string picker, after;
  const int code = run([&] {
    std::thread task([&] { choice = native.folder_picker({}); });
    picker = wait_for("xdotool search --name '^Compartir una carpeta con VelkorBot$'");
    (void)app_->window("notch")->destroy();
    task.join();
    after = output_of("xdotool search --name '^Compartir una carpeta con VelkorBot$'");
  });

  ASSERT_EQ(code, 0);
  EXPECT_FALSE(picker.empty()) << "no picker window appeared";
  EXPECT_TRUE(after.empty()) << after;
  ASSERT_TRUE(choice.has_value());
  ASSERT_TRUE(*choice) << choice->error();
  EXPECT_FALSE(choice->value().has_value());
}

}  // namespace
}  // namespace velkor_tarvo::native

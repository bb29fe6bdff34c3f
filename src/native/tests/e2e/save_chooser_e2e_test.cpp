#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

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

// Polls `probe` (bounded) until it gives a non-empty answer.
std::string wait_for(const std::string& command) {
  for (int i = 0; i < 200; ++i) {
    if (auto out = output_of(command); !out.empty()) {
      return out;
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// The real GTK save chooser, without a window manager: it opens modal to and transient for the notch
// with the product's title, takes the keyboard focus, and Escape cancels it.
TEST(SaveChooser, OpensModalToTheNotchWithItsTitleAndEscapeCancelsIt) {
  if (!velkor_test::Xvfb::ensure()) {
    GTEST_SKIP() << "Xvfb is not available";
  }
  if (output_of("command -v xdotool").empty()) {
    GTEST_SKIP() << "xdotool is not installed";
  }
  // The chooser starts no settings daemon or file-system service that would outlive the test.
  const velkor_test::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
  const velkor_test::ScopedEnv vfs("GIO_USE_VFS", "local");
  platform::WindowConfig notch;
  notch.label = "notch";
  notch.title = "velkor-notch-under-test";
  notch.width = 656;
  notch.height = 308;
  notch.decorations = false;
  platform::AppOptions options;
  options.windows.push_back(notch);
  auto built = platform::make_desktop_backend({"save-chooser-test"})->build(std::move(options));
  ASSERT_TRUE(built) << built.error().message;
  std::shared_ptr<platform::App> app = *built;
  NativeSide native([app] { return app.get(); });

  std::optional<PathChoice> choice;
  std::string title, focused, chooser, transient_for, state, notch_id;
  std::thread user([&] {
    std::thread task([&] { choice = native.save_dialog("informe.txt", {}); });
    chooser = wait_for("xdotool search --name '^Guardar entrega de VelkorBot$'");
    if (!chooser.empty()) {
      title = output_of("xdotool getwindowname " + chooser);
      notch_id = output_of("xdotool search --name '^velkor-notch-under-test$'");
      transient_for = output_of("xprop -id " + chooser + " WM_TRANSIENT_FOR");
      state = output_of("xprop -id " + chooser + " _NET_WM_STATE");
      // The chooser asks for the focus once mapped; give it the moment that takes.
      for (int i = 0; i < 100 && focused != chooser; ++i) {
        focused = output_of("xdotool getwindowfocus");
        std::this_thread::sleep_for(20ms);
      }
      (void)output_of("xdotool key --clearmodifiers Escape");
    }
    task.join();
    app->exit(0);
  });
  std::atomic<bool> ended{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !ended; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    if (!ended) {
      app->exit(99);
    }
  });
  const int code = app->run();
  ended = true;
  user.join();
  watchdog.join();

  ASSERT_EQ(code, 0);
  ASSERT_FALSE(chooser.empty()) << "no chooser window appeared";
  EXPECT_EQ(title, kSaveDialogTitle);
  EXPECT_EQ(focused, chooser);
  ASSERT_FALSE(notch_id.empty());
  // xprop prints the parent as hexadecimal, xdotool as decimal.
  EXPECT_NE(transient_for.find("window id # "), std::string::npos) << transient_for;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(notch_id));
  EXPECT_NE(transient_for.find(hex), std::string::npos) << transient_for << " / " << hex;
  EXPECT_NE(state.find("_NET_WM_STATE_MODAL"), std::string::npos) << state;
  ASSERT_TRUE(choice.has_value());
  ASSERT_TRUE(*choice) << choice->error();
  EXPECT_FALSE(choice->value().has_value());
}

}  // namespace
}  // namespace velkor_tarvo::native

#pragma once

// The notch's host on the headless platform: a fake framework app with a "main" window, the notch's
// two states and a consent-surface flag the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "notch/host.hpp"
#include "notch/notch.hpp"
#include "notch/shortcut.hpp"
#include "platform/fake/fake_app.hpp"

namespace velkor_tarvo::testing {

class FakeHost final : public notch::Host, public std::enable_shared_from_this<FakeHost> {
 public:
  explicit FakeHost(platform::AppOptions options = {})
      : app_(std::make_shared<platform::fake::FakeApp>(std::move(options))) {}
  ~FakeHost() override { runtime_->shutdown(); }

  platform::App& platform() const override { return *app_; }
  bool attached() const override { return true; }
  support::runtime::Runtime& runtime() const override { return *runtime_; }
  std::shared_ptr<notch::MorphState> morph_state() const override { return morph_; }
  std::shared_ptr<shortcut::ShortcutRegistry> shortcut_registry() const override { return shortcuts_; }
  bool consent_surface_open() const override { return surface_open.load(); }
  std::shared_ptr<notch::Host> host_handle() override { return shared_from_this(); }

  platform::fake::FakeApp& app() const { return *app_; }
  notch::MorphState& morph() const { return *morph_; }

  // A window as the app builds its notch windows: hidden, with its own webview.
  std::shared_ptr<platform::Window> add_window(std::string label, std::uint32_t width = 256,
                                               std::uint32_t height = 32) {
    platform::WindowConfig config;
    config.label = std::move(label);
    config.width = width;
    config.height = height;
    config.visible = false;
    config.webview.url = "index.html";
    auto window = app_->create_window(std::move(config));
    EXPECT_TRUE(window.has_value());
    app_->run_pending();
    return window.value_or(nullptr);
  }

  std::atomic<bool> surface_open{false};

 private:
  std::shared_ptr<platform::fake::FakeApp> app_;
  std::shared_ptr<support::runtime::Runtime> runtime_ = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<notch::MorphState> morph_ = std::make_shared<notch::MorphState>();
  std::shared_ptr<shortcut::ShortcutRegistry> shortcuts_ = std::make_shared<shortcut::ShortcutRegistry>();
};

}  // namespace velkor_tarvo::testing

#include "shell/consent_surface.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "desktop/state.hpp"
#include "notch/notch.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo::testing {
namespace {

class ConsentSurface : public ShellFixture {
 protected:
  void SetUp() override {
    start();
    platform::WindowConfig config;
    config.label = "notch";
    config.width = 672;
    config.height = 248;
    config.visible = false;
    config.webview.url = "native-workspace.html#/pelmo-notch";
    notch_ = *app_->create_window(config);
    app_->run_pending();
  }

  // The surface as the bridge leaves it before the item runs: open, opening, generation 7.
  void begin_opening() {
    surface().generation.store(7);
    surface().open.store(true);
    surface().opening.store(true);
  }

  desktop::surface::Surface& surface() { return *application_->state<desktop::surface::Surface>(); }

  bool acted(std::string_view label, std::string_view action) {
    const auto actions = app_->actions();
    return std::ranges::any_of(actions,
                               [&](const auto& a) { return a.label == label && a.action == action; });
  }

  std::optional<std::pair<double, double>> last_size(std::string_view label) {
    std::optional<std::pair<double, double>> size;
    for (const auto& change : app_->geometry()) {
      if (change.label == label && change.kind == platform::fake::GeometryKind::size) {
        size = std::pair(change.a, change.b);
      }
    }
    return size;
  }

  std::shared_ptr<platform::Window> notch_;
};

TEST_F(ConsentSurface, CoversTheWholeNotchAndHidesTheWorkspace) {
  begin_opening();
  shell::create_consent_surface(*application_, notch_, 7);
  app_->run_pending();
  auto consent = app_->webview("desktop-consent");
  ASSERT_NE(consent, nullptr);
  EXPECT_EQ(consent->window_label(), "notch");
  const auto geometry = app_->geometry();
  // From the notch's corner, following the notch's size rather than one read while a resize waits.
  EXPECT_TRUE(std::ranges::any_of(geometry, [](const auto& change) {
    return change.label == "desktop-consent" &&
           change.kind == platform::fake::GeometryKind::webview_position && change.a == 0 && change.b == 0;
  }));
  EXPECT_TRUE(acted("notch", "webview_hide"));
  EXPECT_TRUE(acted("desktop-consent", "webview_show"));
  EXPECT_TRUE(notch_->is_visible().value_or(false));
  EXPECT_EQ(app_->evaluations_in("notch").front().script,
            "Object.defineProperty(window,'__VELKOR_NATIVE_VISIBLE',{value:false,writable:false,configurable:"
            "true});"
            "window.dispatchEvent(new Event('velkor-native-visibility'));");
  EXPECT_FALSE(surface().opening.load());
}

TEST_F(ConsentSurface, AClosedOrReopenedSurfaceClosesTheNewViewAndLeavesTheWorkspaceShown) {
  for (bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "closed");
    begin_opening();
    shell::create_consent_surface(*application_, notch_, 7);
    if (reopened) {
      surface().generation.store(8);
    } else {
      surface().open.store(false);
    }
    app_->run_pending();
    EXPECT_EQ(app_->webview("desktop-consent"), nullptr);
    EXPECT_FALSE(acted("notch", "webview_hide"));
    EXPECT_FALSE(surface().opening.load());
  }
}

TEST_F(ConsentSurface, AGoneNotchEndsTheOpening) {
  begin_opening();
  ASSERT_TRUE(notch_->destroy().has_value());
  app_->run_pending();
  shell::create_consent_surface(*application_, notch_, 7);
  EXPECT_FALSE(surface().opening.load());
  EXPECT_EQ(app_->webview("desktop-consent"), nullptr);
}

// The pairing's opening as the bridge runs it in this build: the shell builds the consent webview and
// moves the notch through the bridge's hooks, and the bridge ends the opening on the main thread.
TEST_F(ConsentSurface, AnOpeningThroughTheBridgeCoversTheNotchAndItsCloseRestoresThePresentation) {
  app_->set_monitors({platform::Monitor{"screen", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}});
  notch::store_notch_presentation(*application_->state<notch::MorphState>(), notch::Presentation::card, 0);
  surface().generation.store(6);
  auto opened = application_->services().desktop->present_consent_surface();
  ASSERT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(app_->run_until([&] { return !surface().opening.load(); }));
  app_->run_pending();
  EXPECT_EQ(surface().generation.load(), 7u);
  ASSERT_NE(app_->webview("desktop-consent"), nullptr);
  EXPECT_TRUE(last_size("notch") == std::pair(656.0, 308.0)) << "moved to the workspace presentation at once";
  EXPECT_TRUE(acted("main", "hide"));
  EXPECT_TRUE(acted("notch", "webview_hide"));
  EXPECT_TRUE(acted("desktop-consent", "webview_show"));
  const auto notch_scripts = app_->evaluations_in("notch");
  EXPECT_TRUE(std::ranges::any_of(notch_scripts,
                                  [](const auto& e) { return e.script == notch::kHiddenAnnouncement; }));
  EXPECT_TRUE(notch_scripts.back().script.starts_with(
      "document.documentElement.style.setProperty('--notch-width-limit'"))
      << "the width limit is told again once the consent page is shown";

  // A second opening while this one is shown is refused and changes nothing.
  EXPECT_EQ(application_->services().desktop->present_consent_surface(),
            std::unexpected(std::string("Ya hay un permiso abierto en tu tarvo.")));

  auto returned = call("desktop-consent", "desktop_return", support::json::Value{{"presentation", 7}});
  EXPECT_TRUE(returned.ok) << returned.value;
  app_->run_pending();
  EXPECT_EQ(app_->webview("desktop-consent"), nullptr);
  EXPECT_TRUE(acted("notch", "webview_show"));
  EXPECT_TRUE(last_size("notch") == std::pair(656.0, 168.0)) << "back at the page's last presentation";
  EXPECT_FALSE(surface().open.load());
}

TEST_F(ConsentSurface, AFailedBuildLetsANewOpeningStartAtOnce) {
  begin_opening();
  // The window the item was handed is gone: nothing is built and the bridge ends the opening.
  shell::create_consent_surface(*application_, std::shared_ptr<platform::Window>(), 7);
  EXPECT_FALSE(surface().opening.load());
  EXPECT_FALSE(surface().open.load()) << "the surface was re-applied as closed";
  auto opened = application_->services().desktop->present_consent_surface();
  EXPECT_TRUE(opened.has_value()) << opened.error();
  ASSERT_TRUE(app_->run_until([&] { return !surface().opening.load(); }));
  EXPECT_NE(app_->webview("desktop-consent"), nullptr);
  notch_.reset();
  EXPECT_TRUE(context_freed_at_end()) << "the surface's owners keep the app alive after its end";
}

TEST(ConsentPresentation, IsAFixedNumber) {
  EXPECT_EQ(shell::consent_presentation_script(7),
            "Object.defineProperty(window,'__VELKOR_DESKTOP_PRESENTATION',{value:7,writable:false,"
            "configurable:false});");
}

}  // namespace
}  // namespace velkor_tarvo::testing

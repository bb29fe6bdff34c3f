#include "shell/consent_surface.hpp"

#include <algorithm>

#include "desktop/state.hpp"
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
  EXPECT_TRUE(std::ranges::any_of(geometry, [](const auto& change) {
    return change.label == "desktop-consent" && change.kind == platform::fake::GeometryKind::webview_size &&
           change.a == 672 && change.b == 248;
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

TEST(ConsentPresentation, IsAFixedNumber) {
  EXPECT_EQ(shell::consent_presentation_script(7),
            "Object.defineProperty(window,'__VELKOR_DESKTOP_PRESENTATION',{value:7,writable:false,"
            "configurable:false});");
}

}  // namespace
}  // namespace velkor_tarvo::testing

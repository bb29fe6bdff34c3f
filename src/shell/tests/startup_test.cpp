#include <gtest/gtest.h>

#include "build_settings/build_settings.hpp"
#include "connection/connection_state.hpp"
#include "notch/notch.hpp"
#include "notch/shortcut.hpp"
#include "shell/states.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo {
namespace {

using support::json::Value;

class Startup : public testing::ShellFixture {};

TEST_F(Startup, RegistersTheNineStatesInOrder) {
  start();
  // The names are the product's own list (States::kNames); start-up must have made each of the nine.
  const auto made = [&]<class... T>() { return std::vector<bool>{application_->state<T>() != nullptr...}; };
  EXPECT_EQ((made.operator()<connection::ConnectionState, workspace::WorkspaceState,
                             workspace::NotificationState, desktop::local_state::LocalState,
                             local_folders::LocalFolders, desktop::surface::Surface, notch::MorphState,
                             shortcut::ShortcutRegistry, updater::Runtime>()),
            std::vector<bool>(shell::States::kNames.size(), true));
  EXPECT_EQ(application_->state<connection::ConnectionState>()->snapshot().generation, 0u);
  EXPECT_FALSE(application_->state<notch::MorphState>()->presented.load());
  auto updater = application_->state<updater::Runtime>()->record.lock();
  ASSERT_TRUE(updater.has_value());
  EXPECT_EQ((*updater)->status.current_version, "0.1.21");
  // The tests do not run as an AppImage, so this package kind cannot update itself.
  EXPECT_EQ((*updater)->status.phase, updater::Phase::unsupported);
  EXPECT_EQ((*updater)->status.code, updater::UpdateError::unsupported_package);
}

TEST_F(Startup, AddsTheFourFrameworkServicesInOrder) {
  start();
  EXPECT_EQ(app_->services(), (std::vector<std::string>{"single-instance", "plugin:no-page-menu",
                                                        "global-shortcut", "updater"}));
  auto* updater = app_->updater();
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(updater->public_key(), build_settings::kUpdatePublicKey);
  EXPECT_EQ(updater->public_key().size(), 152u);
  // Until an update check installs its callback, the service's clients follow redirects.
  EXPECT_TRUE(updater->client_builder().follow_redirects);
}

TEST(UpdateSeed, AlwaysCarriesTheUuidVersionInBits12To15) {
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ((shell::update_seed(support::uuid::v4_bytes()) >> 12) & 0xf, 4u);
  }
  const support::uuid::Bytes bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x47, 0x08,
                                      0xff, 0,    0,    0,    0,    0,    0,    0};
  EXPECT_EQ(shell::update_seed(bytes), 0x0102030405064708u);
}

TEST_F(Startup, CreatesTheHiddenSetupWindowAndPlacesItAsTheCollapsedNotch) {
  start();
  ASSERT_EQ(app_->options().windows.size(), 1u);
  const auto& main = app_->options().windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "VelkorBot");
  EXPECT_EQ(main.width, 360);
  EXPECT_EQ(main.height, 106);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.decorations);
  EXPECT_FALSE(main.shadow);
  EXPECT_FALSE(main.focus);
  EXPECT_TRUE(main.transparent);
  EXPECT_TRUE(main.always_on_top);
  EXPECT_TRUE(main.skip_taskbar);
  EXPECT_FALSE(main.webview.devtools);
  EXPECT_EQ(main.webview.url, "index.html");
  ASSERT_EQ(app_->windows().size(), 1u);

  auto window = app_->window("main");
  EXPECT_EQ(window->inner_size().value(), (platform::PhysicalSize{256, 32}));
  EXPECT_EQ(window->outer_position().value(), (platform::PhysicalPosition{832, 0}));
  EXPECT_FALSE(window->is_visible().value());
  const auto evaluations = app_->evaluations_in("main");
  ASSERT_FALSE(evaluations.empty());
  EXPECT_EQ(evaluations.front().script,
            "document.documentElement.style.setProperty('--notch-width-limit','672px');");
  ASSERT_EQ(app_->options().plugins.size(), 1u);
  EXPECT_EQ(app_->options().plugins.front().name, "no-page-menu");
}

TEST_F(Startup, RegistersCtrlSpaceAndKeepsItWhenAChangeCannotBeRegistered) {
  start();
  const auto ctrl_space = *platform::parse_hot_key("Ctrl+Space");
  EXPECT_EQ(app_->registered_hot_keys(), std::vector<platform::HotKey>{ctrl_space});
  EXPECT_TRUE(shortcut::set_global_shortcut(*application_, "default").has_value());

  const auto taken = *platform::parse_hot_key("Ctrl+Shift+KeyK");
  app_->set_taken_hot_keys({taken});
  EXPECT_FALSE(shortcut::set_global_shortcut(*application_, "Ctrl+Shift+K").has_value());
  EXPECT_EQ(app_->registered_hot_keys(), std::vector<platform::HotKey>{ctrl_space});
  EXPECT_EQ(shortcut::set_global_shortcut(*application_, "ctrl+K"),
            std::unexpected(std::string("invalid shortcut")));

  ASSERT_TRUE(shortcut::set_global_shortcut(*application_, "Alt+1").has_value());
  EXPECT_EQ(app_->registered_hot_keys(),
            std::vector<platform::HotKey>{*platform::parse_hot_key("Alt+Digit1")});
}

TEST_F(Startup, EveryWindowThatNamesNoIconGetsTheDefaultIcon) {
  start();
  open_notch_surfaces();
  const auto* icon = &application_->context().default_window_icon;
  EXPECT_EQ(app_->window_icon("main").get(), icon);
  EXPECT_EQ(app_->window_icon("notch").get(), icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  // A window that names its own keeps it.
  platform::WindowConfig own;
  own.label = "own-icon";
  own.icon = std::make_shared<const platform::WindowIcon>(platform::WindowIcon{1, 1, {1, 2, 3, 4}});
  ASSERT_TRUE(app_->create_window(own).has_value());
  EXPECT_EQ(app_->window_icon("own-icon"), own.icon);
}

TEST(StartupWithoutMain, StartsWithoutPlacingAnything) {
  platform::fake::FakeBackend backend;
  auto started = shell::start_application(
      backend, testing::stand_in_services, std::make_shared<support::runtime::Runtime>(), [] {
        auto context = shell::build_app_context(shell::embedded_web_assets());
        context.configuration.windows.clear();
        return context;
      });
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_TRUE(backend.app()->windows().empty());
  EXPECT_TRUE(backend.app()->geometry().empty());
  started->application->runtime().shutdown();
}

TEST_F(Startup, APageLoadAnnouncesVisibilityAndGivesOnlyTheNotchItsWidthLimit) {
  start();
  open_notch_surfaces();
  const auto before_main = app_->evaluations_in("main").size();
  app_->page_load("main", platform::PageLoadPhase::started);
  EXPECT_EQ(app_->evaluations_in("main").size(), before_main);
  app_->page_load("main", platform::PageLoadPhase::finished);
  ASSERT_EQ(app_->evaluations_in("main").size(), before_main + 1);
  EXPECT_EQ(app_->evaluations_in("main").back().script, notch::kHiddenAnnouncement);

  ASSERT_TRUE(app_->window("main")->show().has_value());
  app_->page_load("main", platform::PageLoadPhase::finished);
  EXPECT_EQ(app_->evaluations_in("main").back().script, notch::kShownAnnouncement);

  app_->page_load("notch", platform::PageLoadPhase::finished);
  const auto notch = app_->evaluations_in("notch");
  ASSERT_EQ(notch.size(), 3u);
  EXPECT_EQ(notch[0].script, notch::kHiddenAnnouncement);
  EXPECT_EQ(notch[1].script, "document.documentElement.style.setProperty('--notch-width-limit','672px');");
  // Then the update state; the tests do not run as an AppImage.
  EXPECT_EQ(notch[2].script,
            "Object.defineProperty(window,'__VELKOR_UPDATE_STATE',{value:Object.freeze({\"phase\":\"unsupported\","
            "\"current_version\":\"0.1.21\",\"version\":null,\"percent\":null,\"code\":\"unsupported_package\","
            "\"notes\":null}),writable:false,configurable:true});window.dispatchEvent(new Event('velkor-native-update')); ");

  app_->page_load("desktop-consent", platform::PageLoadPhase::finished);
  ASSERT_EQ(app_->evaluations_in("desktop-consent").size(), 1u);
}

TEST_F(Startup, ASecondLaunchBringsTheSetupPageForwardUntilTheWorkspaceIsPresented) {
  start();
  app_->second_instance({"velkor-tarvo"});
  app_->run_pending();
  auto main = app_->window("main");
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_EQ(app_->evaluations_in("main").back().script, notch::kShownAnnouncement);

  open_notch_surfaces();
  ASSERT_TRUE(main->hide().has_value());
  application_->state<notch::MorphState>()->presented.store(true);
  notch::store_notch_presentation(*application_->state<notch::MorphState>(), notch::Presentation::card, 0);
  app_->second_instance({"velkor-tarvo"});
  app_->run_pending();
  EXPECT_FALSE(main->is_visible().value());
  auto window = app_->window("notch");
  EXPECT_TRUE(window->is_visible().value());
  EXPECT_EQ(window->inner_size().value(), (platform::PhysicalSize{656, 168}));
  EXPECT_NE(app_->evaluations_in("notch").back().script.find("velkor-open-chat"), std::string::npos);
}

TEST_F(Startup, ClosingTheSetupWindowBeforeAnyPresentationEndsTheProgram) {
  start();
  app_->window_event("main", platform::WindowEventKind::close_requested);
  EXPECT_EQ(app_->exit_code(), std::optional<int>(0));
}

TEST(AppContext, HoldsTheConfigurationOfTheProgram) {
  const auto context = shell::build_app_context(shell::embedded_web_assets());
  const auto& configuration = context.configuration;
  ASSERT_EQ(configuration.windows.size(), 1u);
  const auto& record = configuration.windows.front();
  EXPECT_EQ(record.size(), 63u);
  EXPECT_EQ(record.front().first, "label");
  EXPECT_EQ(record.back().first, "generalAutofillEnabled");
  const auto args = std::ranges::find(record, std::string("additionalBrowserArgs"),
                                      &shell::WindowRecord::value_type::first);
  ASSERT_NE(args, record.end());
  EXPECT_EQ(args->second.get<std::string>().size(), 233u);
  EXPECT_EQ(
      configuration.content_security_policy.substr(0, 96),
      "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ipc: ");
  EXPECT_EQ(configuration.updater.size(), 2u);
  EXPECT_EQ(configuration.updater["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(configuration.updater["linux"], (Value{{"installMode", "quiet"}}));
  EXPECT_FALSE(configuration.updater.contains("endpoints"));
  EXPECT_EQ(context.package.version, (shell::SemanticVersion{0, 1, 21}));
  EXPECT_EQ(context.package.package_name, "velkor-tarvo");
  EXPECT_EQ(context.default_window_icon.rgba.size(), 262144u);
  EXPECT_EQ(configuration.identifier, "dev.velkor.tarvo");
}

TEST(AppContext, ServesThePagesBuiltIntoTheProgram) {
  const auto context = shell::build_app_context(shell::embedded_web_assets());
  for (const char* page : {"/index.html", "/desktop-consent.html", "/native-workspace.html"}) {
    EXPECT_TRUE(context.assets->get(page).has_value()) << page;
  }
}

TEST(AppContext, RefusesVersionsThatAreNotSemantic) {
  for (const char* text : {"0.1", "0.1.21.1", "01.1.2", "a.b.c", "0..1", "", "1.2.3-"}) {
    EXPECT_THROW(shell::parse_semantic_version(text), std::invalid_argument) << text;
  }
}

}  // namespace
}  // namespace velkor_tarvo

#include <gtest/gtest.h>

#include "connection/connection_state.hpp"
#include "notch/notch.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo {
namespace {

// A company connection whose address rules accept https addresses and whose key store is a map.
struct MapCompany : testing::StandInCompanyAccess {
  services::Answer<std::string> normalize_console_address(std::string_view address) const override {
    if (!address.starts_with("https://")) {
      return services::sentence("Escribe una dirección completa de la consola.");
    }
    return std::string(address);
  }
  services::Answer<std::optional<support::SecretString>> read_company_access(
      std::string_view origin) override {
    std::lock_guard lock(mutex);
    if (read_error) {
      return services::sentence(*read_error);
    }
    const auto found = keys.find(std::string(origin));
    if (found == keys.end()) {
      return std::optional<support::SecretString>();
    }
    return std::optional<support::SecretString>(support::SecretString(found->second));
  }
  services::Answer<void> delete_company_access(std::string_view origin) override {
    std::lock_guard lock(mutex);
    deleted.push_back(std::string(origin));
    keys.erase(std::string(origin));
    return {};
  }

  std::mutex mutex;
  std::map<std::string, std::string> keys;
  std::vector<std::string> deleted;
  std::optional<std::string> read_error;
};

class ShellCommands : public testing::ShellFixture {
 protected:
  void SetUp() override {
    start([company = company_](const shell::ServiceContext& context) {
      auto services = testing::stand_in_services(context);
      services.company = company;
      return services;
    });
  }

  std::shared_ptr<MapCompany> company_ = std::make_shared<MapCompany>();
};

TEST_F(ShellCommands, AccessSavedTellsWhetherAKeyIsSavedOrWhyItCannotTell) {
  company_->keys["https://a.example"] = "key-1234567";
  EXPECT_EQ(call("main", "access_saved", {{"address", "https://a.example"}}).value, true);
  EXPECT_EQ(call("main", "access_saved", {{"address", "https://b.example"}}).value, false);
  EXPECT_EQ(testing::rejection(call("main", "access_saved", {{"address", "a.example"}})),
            "Escribe una dirección completa de la consola.");
  company_->read_error = "El acceso guardado no es válido.";
  EXPECT_EQ(testing::rejection(call("main", "access_saved", {{"address", "https://a.example"}})),
            "El acceso guardado no es válido.");
}

TEST_F(ShellCommands, ForgetAccessEndsTheConnectionReturnsToSetupAndDeletesTheKey) {
  auto state = application_->state<connection::ConnectionState>();
  const auto g = state->begin_connection();
  open_notch_surfaces();
  company_->keys["https://a.example"] = "key-1234567";

  const auto reply = call("main", "forget_access", {{"address", "https://a.example"}});
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_FALSE(state->connection_is_current(g));
  EXPECT_EQ(company_->deleted, std::vector<std::string>{"https://a.example"});
  EXPECT_EQ(app_->window("notch"), nullptr);
  EXPECT_TRUE(app_->window("main")->is_visible().value());
  EXPECT_EQ(app_->evaluations_in("main").back().script,
            "document.dispatchEvent(new Event('velkor-settings'))");
  EXPECT_TRUE(application_->state<notch::MorphState>()->setup_expanded.load());
}

TEST_F(ShellCommands, ForgetAccessWithAPoisonedConnectionDeletesNothing) {
  application_->state<connection::ConnectionState>()->poison_for_test();
  EXPECT_EQ(testing::rejection(call("main", "forget_access", {{"address", "https://a.example"}})),
            "No se pudo olvidar el acceso.");
  EXPECT_TRUE(company_->deleted.empty());
}

TEST_F(ShellCommands, ExpandSetupWithoutTheSetupWindowAnswersItsSentence) {
  ASSERT_TRUE(app_->window("main")->destroy().has_value());
  app_->run_pending();
  auto application = application_;
  EXPECT_EQ(notch::expand_setup(*application, true, false), std::unexpected(std::string("Falta la tarvo.")));
}

TEST(NotchPlacement, CentresInTheWorkAreaAndTouchesTheMonitorsTopEdge) {
  platform::fake::FakeBackend backend;
  platform::AppOptions options;
  platform::WindowConfig config;
  config.label = "w";
  options.windows.push_back(config);
  auto app = backend.build(std::move(options));
  ASSERT_TRUE(app.has_value());
  auto fake = backend.app();
  auto window = fake->window("w");
  // A panel along the top: the work area starts lower, the notch still touches the edge.
  fake->set_monitors({platform::Monitor{"m", {0, 0, 2000, 1200}, {0, 40, 2000, 1160}, 2.0}});
  auto frame = notch::place_notch(*window, 656, 274);
  ASSERT_TRUE(frame.has_value());
  EXPECT_DOUBLE_EQ(frame->x, (1000 - 656) / 2.0);
  EXPECT_DOUBLE_EQ(frame->y, 0);
  EXPECT_DOUBLE_EQ(frame->width, 656);
  // A narrow work area caps the notch at its width less 16.
  fake->set_monitors({platform::Monitor{"m", {0, 0, 600, 400}, {0, 0, 600, 400}, 1.0}});
  frame = notch::place_notch(*window, 672, 248);
  EXPECT_DOUBLE_EQ(frame->width, 584);
  EXPECT_DOUBLE_EQ(frame->x, 8);
  fake->set_monitors({}, std::nullopt);
  frame = notch::place_notch(*window, 256, 32);
  EXPECT_DOUBLE_EQ(frame->x, 0);
  EXPECT_DOUBLE_EQ(frame->width, 256);
  fake->fail_monitor_queries("no monitors");
  EXPECT_FALSE(notch::place_notch(*window, 256, 32).has_value());
}

}  // namespace
}  // namespace velkor_tarvo

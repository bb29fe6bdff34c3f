#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "connection/connection_state.hpp"
#include "connection/texts.hpp"
#include "eventually.hpp"
#include "notch/notch.hpp"
#include "shell/commands.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo {
namespace {

using support::json::Value;

// The surface each command is granted to.
std::string surface_of(std::string_view command) {
  if (command.starts_with("desktop_")) {
    return "desktop-consent";
  }
  if (command.starts_with("workspace_")) {
    return "notch";
  }
  return "main";
}

class Dispatcher : public testing::ShellFixture {
 protected:
  void SetUp() override {
    start();
    open_notch_surfaces();
  }
};

TEST(CommandTable, MatchesOnlyTheExactNames) {
  for (const auto& entry : shell::command_table()) {
    EXPECT_EQ(shell::find_command(entry.name), &entry) << entry.name;
  }
  for (const std::string_view name :
       {"Quit_app", "QUIT_APP", "quit_app ", "quit_ap", "link_devic", "cancel_connectio",
        "desktop_permission_statu", "desktop_permission_status_", "", "workspace"}) {
    EXPECT_EQ(shell::find_command(name), nullptr) << name;
  }
  // Outside 8 to 25 bytes nothing is compared at all.
  EXPECT_EQ(shell::find_command("quit_ap"), nullptr);
  EXPECT_EQ(shell::find_command(std::string(26, 'a')), nullptr);
}

TEST_F(Dispatcher, HandlesEveryNameAndDecodesItsArgumentsInTableOrder) {
  for (const auto& entry : shell::command_table()) {
    if (entry.name == "quit_app" || entry.name == "desktop_restart" || entry.name == "cancel_connection") {
      continue;  // they end the program or the workspace; below
    }
    const auto reply = call(surface_of(entry.name), std::string(entry.name));
    ASSERT_TRUE(reply.answered) << entry.name;
    const auto text = testing::rejection(reply);
    EXPECT_EQ(text.find("not found"), std::string::npos) << entry.name;
    EXPECT_EQ(text.find("not allowed"), std::string::npos) << entry.name;
    // An empty argument object fails on the first required key of the row, and only there.
    const auto first_required = std::ranges::find_if(entry.args(), [](const shell::ArgumentRule& arg) {
      return arg.type != shell::ArgType::optional_text && arg.type != shell::ArgType::optional_boolean;
    });
    if (first_required != entry.args().end()) {
      EXPECT_EQ(text, fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                                  first_required->key, entry.name, entry.name, first_required->key));
    }
  }
}

TEST_F(Dispatcher, CancelConnectionClosesTheWorkspaceAndAnswersNull) {
  const auto reply = call("main", "cancel_connection");
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(app_->window("notch"), nullptr);
}

TEST_F(Dispatcher, AnUnknownNameIsNotHandled) {
  for (const std::string& name :
       std::vector<std::string>{"Quit_app", "quit_ap", std::string(26, 'q'), "quit_app "}) {
    platform::Invoke invoke;
    invoke.command = name;
    invoke.body = Value::object();
    invoke.caller = platform::Caller{"main", "main", "velkor://localhost/index.html"};
    EXPECT_FALSE(shell::dispatch_invoke(application_, std::move(invoke))) << name;
    // Through the framework the permissions refuse it before the dispatcher sees it.
    EXPECT_EQ(testing::rejection(call("main", name)), "Command " + name + " not allowed by ACL");
  }
  EXPECT_FALSE(app_->exit_code().has_value());
}

struct Refusal {
  std::string command;
  Value args;
  std::string expected;
};

TEST_F(Dispatcher, RefusesEachArgumentTypesWrongValuesBeforeTheBodyRuns) {
  const Value ref = {{"worker_id", "w"}, {"session_id", "s"}, {"task_id", "t"}};
  const std::vector<Refusal> cases = {
      {"desktop_permission_status",
       {{"presentation", -1}},
       "invalid args `presentation` for command `desktop_permission_status`: invalid value: integer `-1`, "
       "expected u64"},
      {"desktop_permission_status",
       {{"presentation", 1.5}},
       "invalid args `presentation` for command `desktop_permission_status`: invalid type: floating point "
       "`1.5`, "
       "expected u64"},
      {"desktop_permission_status",
       {{"presentation", "3"}},
       "invalid args `presentation` for command `desktop_permission_status`: invalid type: string \"3\", "
       "expected u64"},
      {"workspace_handshake",
       {{"protocol", 256}, {"uiVersion", "0.1.21"}},
       "invalid args `protocol` for command `workspace_handshake`: invalid value: integer `256`, expected "
       "u8"},
      {"workspace_save",
       {{"nonce", "n"}, {"name", "a.txt"}, {"bytes", {0, 255, 256}}},
       "invalid args `bytes` for command `workspace_save`: invalid value: integer `256`, expected u8"},
      {"workspace_save",
       {{"nonce", "n"}, {"name", "a.txt"}, {"bytes", {1, -1}}},
       "invalid args `bytes` for command `workspace_save`: invalid value: integer `-1`, expected u8"},
      {"link_device",
       {{"address", nullptr}},
       "invalid args `address` for command `link_device`: invalid type: null, expected a string"},
      {"expand_setup",
       {{"expanded", true}},
       "invalid args `animate` for command `expand_setup`: command expand_setup missing required key "
       "animate"},
      {"expand_setup",
       {{"expanded", 1}, {"animate", true}},
       "invalid args `expanded` for command `expand_setup`: invalid type: integer `1`, expected a boolean"},
      {"open_console",
       {{"address", "https://a.example"}, {"access", 5}},
       "invalid args `access` for command `open_console`: invalid type: integer `5`, expected a string"},
      {"workspace_notify",
       {{"nonce", "n"}, {"reference", {{"worker_id", "w"}}}, {"language", "es"}},
       "invalid args `reference` for command `workspace_notify`: missing field `session_id`"},
      {"workspace_notifications",
       {{"nonce", "n"}, {"workerId", "wk"}, {"review", "nope"}},
       "invalid args `review` for command `workspace_notifications`: invalid channel value `nope`, expected "
       "a string "
       "in the `__CHANNEL__:ID` format"},
      // Table order: the first bad argument is the one reported.
      {"desktop_consent",
       {{"presentation", -2}, {"approved", "yes"}},
       "invalid args `presentation` for command `desktop_consent`: invalid value: integer `-2`, expected "
       "u64"},
      {"desktop_consent",
       {{"presentation", 2}, {"approved", "yes"}},
       "invalid args `approved` for command `desktop_consent`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  const auto main_geometry = app_->geometry().size();
  for (const auto& c : cases) {
    EXPECT_EQ(testing::rejection(call(surface_of(c.command), c.command, c.args)), c.expected) << c.command;
  }
  EXPECT_EQ(app_->geometry().size(), main_geometry) << "expand_setup ran although refused";

  const std::vector<std::uint8_t> raw = {1, 2, 3};
  EXPECT_EQ(
      testing::rejection(answer(app_->invoke("main", "link_device", raw))),
      "invalid args `address` for command `link_device`: expected a value for key address but the IPC call "
      "used a bytes payload");
  EXPECT_EQ(testing::rejection(
                call("notch", "workspace_notify", {{"nonce", "n"}, {"reference", ref}, {"language", "es"}})),
            "Conecta primero tu empresa.");
}

TEST_F(Dispatcher, RunsTheBodyOnceItsArgumentsDecode) {
  // A valid presentation reaches the consent bridge, which finds no consent surface open for it.
  EXPECT_EQ(testing::rejection(call("desktop-consent", "desktop_permission_status", {{"presentation", 3}})),
            "Abre el permiso dentro de tu tarvo de VelkorBot.");
  // Absent and null optionals both mean not given: the body runs and asks the company normaliser.
  for (const Value& args : {Value{{"address", "https://a.example"}}, Value{{"address", "https://a.example"},
                                                                           {"access", nullptr},
                                                                           {"remember", nullptr},
                                                                           {"showChat", nullptr}}}) {
    EXPECT_EQ(testing::rejection(call("main", "open_console", args)),
              "La dirección de la consola no es válida.");
  }
  // desktop_restart from a page that is not the consent page is answered and the program keeps running.
  EXPECT_EQ(testing::rejection(call("desktop-consent", "desktop_restart", {{"presentation", 0}})),
            "Abre el permiso dentro de tu tarvo de VelkorBot.");
  EXPECT_EQ(app_->restarts(), 0);
}

TEST_F(Dispatcher, QuitAppIgnoresExtraKeysAndExitsWithZero) {
  const auto reply = call("main", "quit_app", {{"name", "extra"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  EXPECT_EQ(app_->exit_code(), std::optional<int>(0));
  EXPECT_TRUE(context_freed_at_end()) << "the app outlived its quit";
}

TEST_F(Dispatcher, ExpandSetupPlacesTheSetupNotchAndShowsIt) {
  ASSERT_TRUE(call("main", "expand_setup", {{"expanded", true}, {"animate", false}}).ok);
  app_->run_pending();
  auto main = app_->window("main");
  EXPECT_EQ(main->inner_size().value(), (platform::PhysicalSize{656, 274}));
  EXPECT_EQ(main->outer_position().value(), (platform::PhysicalPosition{632, 0}));
  EXPECT_TRUE(main->is_visible().value());
  EXPECT_TRUE(application_->state<notch::MorphState>()->setup_expanded.load());

  // The visible setup notch collapses with the animation, frame by frame.
  ASSERT_TRUE(call("main", "expand_setup", {{"expanded", false}, {"animate", true}}).ok);
  EXPECT_TRUE(app_->run_until([&] { return main->inner_size().value() == platform::PhysicalSize{256, 32}; }));
  EXPECT_EQ(main->outer_position().value(), (platform::PhysicalPosition{832, 0}));
}

TEST_F(Dispatcher, ForgetAccessRefusesAnAddressTheNormaliserRefuses) {
  auto state = application_->state<connection::ConnectionState>();
  const auto g = state->begin_connection();
  EXPECT_EQ(testing::rejection(call("main", "forget_access", {{"address", "nope"}})),
            "La dirección de la consola no es válida.");
  EXPECT_TRUE(state->connection_is_current_and_live(g));
  EXPECT_NE(app_->window("notch"), nullptr);
}

// The company connection's stand-in whose address check holds each caller until released, as a
// keyring or a company that never answers would hold a command.
class HoldingCompany final : public testing::StandInCompanyAccess {
 public:
  services::Answer<std::string> normalize_console_address(std::string_view address) const override {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return std::string(address);
  }
  bool wait_for_held(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return velkor_test::wait_until(changed_, lock, patience, [&] { return held_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::size_t held_ = 0;
  bool released_ = false;
};

// Each task command holds a thread of its own, never a worker another command or a stop needs: with
// as many commands held as may run at once, one more is refused at once rather than queued behind
// them, while a stop still runs; once they end, commands run again.
class CommandThreads : public testing::ShellFixture {};

TEST_F(CommandThreads, OneCommandBeyondTheHeldOnesIsRefusedAtOnceAndTheOthersRunOnceReleased) {
  constexpr std::size_t kHeld = 512;
  auto company = std::make_shared<HoldingCompany>();
  // Released however the test ends, so that the app's end never waits on a held command.
  const std::unique_ptr<HoldingCompany, void (*)(HoldingCompany*)> release_at_end(
      company.get(), [](HoldingCompany* held) { held->release(); });
  start([company](const shell::ServiceContext& context) {
    auto made = testing::stand_in_services(context);
    made.company = company;
    return made;
  });
  std::vector<platform::fake::PendingCall> held;
  for (std::size_t i = 0; i < kHeld; ++i) {
    held.push_back(app_->invoke("main", "access_saved", Value{{"address", "https://localhost"}}));
  }
  ASSERT_TRUE(company->wait_for_held(kHeld));
  const auto refused =
      app_->invoke("main", "access_saved", Value{{"address", "https://localhost"}}).wait(*app_);
  ASSERT_TRUE(refused.has_value()) << "the command beyond the held ones was queued";
  EXPECT_EQ(testing::rejection(*refused), "command access_saved failed");

  company->release();
  for (const auto& call : held) {
    const auto reply = call.wait(*app_, std::chrono::seconds(60));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(testing::rejection(*reply), connection::kSavedAccessUnreadable);
  }
  // Their threads are given back: a command runs again (each lets go of its thread just after it answers).
  ASSERT_TRUE(velkor_test::eventually([&] {
    const auto again =
        app_->invoke("main", "access_saved", Value{{"address", "https://localhost"}}).wait(*app_);
    return again && testing::rejection(*again) == connection::kSavedAccessUnreadable;
  }));
}

// Once the person quit, no command starts: one sent after the quit (a page's script can send both in
// one turn) is refused before its body runs, and the exit's wait for the commands under way is not
// held by it.
TEST_F(CommandThreads, ACommandSentAfterTheQuitIsRefusedAndNotWaitedFor) {
  auto company = std::make_shared<HoldingCompany>();
  const std::unique_ptr<HoldingCompany, void (*)(HoldingCompany*)> release_at_end(
      company.get(), [](HoldingCompany* held) { held->release(); });
  start([company](const shell::ServiceContext& context) {
    auto made = testing::stand_in_services(context);
    made.company = company;
    return made;
  });
  ASSERT_TRUE(call("main", "quit_app").ok);
  for (const std::string command : {"access_saved", "forget_access"}) {
    const auto refused = app_->invoke("main", command, Value{{"address", "https://localhost"}}).wait(*app_);
    ASSERT_TRUE(refused.has_value()) << command << " started after the quit";
    EXPECT_EQ(testing::rejection(*refused), "command " + command + " failed");
  }
  EXPECT_FALSE(company->wait_for_held(1, std::chrono::milliseconds(0))) << "a body ran after the quit";
  EXPECT_TRUE(application_->commands().settle(std::chrono::steady_clock::now()))
      << "the exit waits for a command sent after the quit";
}

}  // namespace
}  // namespace velkor_tarvo

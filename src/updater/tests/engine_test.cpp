#include "child_faults.hpp"
#include "updater/engine.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "case_name.hpp"
#include "eventually.hpp"
#include "refuse_new_threads.hpp"
#include "updater_fixture.hpp"

namespace velkor_tarvo {
namespace {

using namespace std::chrono_literals;
using testing::kToken;
using testing::Release;
using updater::Phase;
using updater::UpdateControl;
using updater::UpdateError;

std::string status(Phase phase, std::optional<std::string> version = std::nullopt,
                   std::optional<int> percent = {}, std::optional<UpdateError> code = {},
                   std::optional<std::string> notes = std::nullopt) {
  return updater::status_json(
      updater::UpdateStatus{phase, "0.1.21", std::move(version), percent, code, std::move(notes)});
}

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new velkor_test::MinisignSigner(); }
  static void TearDownTestSuite() { delete signer_; }

  void SetUp() override { build(signer_->public_key()); }
  void TearDown() override {
    server_->release();
    engine_->wait_for_tasks();
    tasks_->shutdown();
  }

  void build(std::string key, bool supported = true) {
    runtime_ = updater::new_update_runtime("0.1.21", updater::is_update_key_valid(key), supported,
                                           clock_.now_monotonic(), 0);
    updater::UpdaterOptions options;
    options.runtime = runtime_;
    options.public_key = std::move(key);
    options.manifest_host = std::string(testing::kUpdateHost);
    options.transport = server_;
    options.installer = installer_;
    options.tasks = tasks_;
    options.clock = &clock_;
    options.notch_page = [this]() -> std::shared_ptr<platform::Webview> {
      return page_present_ ? page_ : nullptr;
    };
    engine_ = std::make_shared<updater::UpdaterEngine>(std::move(options));
    engine_->set_update_token(std::string(kToken));
  }

  void control(UpdateControl action) {
    engine_->handle_update_control(action, kToken);
    engine_->wait_for_tasks();
  }

  void offer(Release release) {
    release_ = std::move(release);
    const auto published = testing::publish(*signer_, release_);
    server_->answer(testing::manifest_address(), {.body = published.manifest});
    server_->answer(release_.url(), {.body = release_.package, .chunk = 10});
  }

  updater::UpdateStatus current() { return (*runtime_->record.lock())->status; }

  // A requested check runs on a task: waits, with a deadline, until it has recorded its outcome.
  bool check_settled() {
    return velkor_test::eventually([&] { return current().phase != Phase::checking; }, 60s);
  }

  // Due, idle, checked: the page sees "available".
  void reach_available() {
    offer(Release{});
    clock_.advance(30s);
    control(UpdateControl::idle);
    ASSERT_EQ(current().phase, Phase::available);
  }

  void reach_ready() {
    reach_available();
    control(UpdateControl::download);
    ASSERT_EQ(current().phase, Phase::ready);
  }

  static velkor_test::MinisignSigner* signer_;
  support::runtime::ManualClock clock_;
  std::shared_ptr<support::runtime::Runtime> tasks_ = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<testing::RecordingPage> page_ = std::make_shared<testing::RecordingPage>();
  std::shared_ptr<testing::ScriptedServer> server_ = std::make_shared<testing::ScriptedServer>();
  std::shared_ptr<testing::RecordingInstaller> installer_ = std::make_shared<testing::RecordingInstaller>();
  bool page_present_ = true;
  std::shared_ptr<updater::Runtime> runtime_;
  std::shared_ptr<updater::UpdaterEngine> engine_;
  Release release_;
};
velkor_test::MinisignSigner* UpdaterTest::signer_ = nullptr;

TEST(UpdateRuntime, StartsFromTheKeyAndPackageFlagsWithTheSeedsSchedule) {
  const auto start = std::chrono::steady_clock::time_point{} + 1000s;
  struct Case {
    std::uint64_t seed;
    std::chrono::seconds due;
    std::uint64_t offset;
  };
  for (const auto& c : {Case{0, 30s, 0}, Case{30, 60s, 30}, Case{3630, 33s, 30}, Case{31, 30s, 31}}) {
    auto runtime = updater::new_update_runtime("0.1.21", true, true, start, c.seed);
    auto record = runtime->record.lock();
    EXPECT_EQ((*record)->next_check_at - start, c.due) << c.seed;
    EXPECT_EQ((*record)->schedule_offset, c.offset) << c.seed;
  }
  auto status_of = [&](bool key, bool package) {
    return updater::status_json(
        (*updater::new_update_runtime("0.1.21", key, package, start, 0)->record.lock())->status);
  };
  EXPECT_EQ(
      status_of(true, true),
      R"({"phase":"idle","current_version":"0.1.21","version":null,"percent":null,"code":null,"notes":null})");
  EXPECT_EQ(
      status_of(false, true),
      R"({"phase":"disabled","current_version":"0.1.21","version":null,"percent":null,"code":"trust_unconfigured","notes":null})");
  EXPECT_EQ(
      status_of(true, false),
      R"({"phase":"unsupported","current_version":"0.1.21","version":null,"percent":null,"code":"unsupported_package","notes":null})");
}

TEST_F(UpdaterTest, PublicationDefinesTheFrozenGlobalThenDispatchesTheEvent) {
  engine_->publish_update_state();
  ASSERT_EQ(page_->scripts().size(), 1u);
  EXPECT_EQ(page_->scripts()[0],
            "Object.defineProperty(window,'__VELKOR_UPDATE_STATE',{value:Object.freeze({\"phase\":\"idle\","
            "\"current_version\":\"0.1.21\",\"version\":null,\"percent\":null,\"code\":null,\"notes\":null}),"
            "writable:false,configurable:true});window.dispatchEvent(new Event('velkor-native-update')); ");
  // Strings escape only what JSON must.
  (*runtime_->record.lock())->status.notes = "«Nuevo» \"v\" \\ /\n";
  engine_->publish_update_state();
  EXPECT_NE(page_->scripts().back().find(R"("notes":"«Nuevo» \"v\" \\ /\n")"), std::string::npos);

  page_present_ = false;
  page_->clear();
  engine_->publish_update_state();
  EXPECT_TRUE(page_->scripts().empty());
}

TEST_F(UpdaterTest, ABrokenRecordIsLeftAloneAndPublishesNothing) {
  runtime_->record.poison_for_test();
  engine_->publish_update_state();
  control(UpdateControl::idle);
  control(UpdateControl::check);
  engine_->set_update_token("ffffffffffffffffffffffffffffffff");
  EXPECT_TRUE(page_->scripts().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UpdaterTest, ControlsActOnlyWithTheStoredToken) {
  offer(Release{});
  engine_->handle_update_control(UpdateControl::idle, "ffffffffffffffffffffffffffffffff");
  engine_->handle_update_control(UpdateControl::check, "0123456789abcdef0123456789abcdeF");
  engine_->handle_update_control(UpdateControl::check, kToken.substr(1));
  engine_->wait_for_tasks();
  EXPECT_TRUE(page_->scripts().empty());
  EXPECT_FALSE((*runtime_->record.lock())->activity.has_value());

  control(UpdateControl::idle);
  engine_->clear_update_token();
  EXPECT_FALSE((*runtime_->record.lock())->activity.has_value());
  control(UpdateControl::check);
  engine_->handle_update_control(UpdateControl::check, "");
  EXPECT_TRUE(page_->scripts().empty());
  EXPECT_TRUE(server_->requests().empty());
}

TEST(UpdateControlAddress, OnlyTheConsoleDirectorysOwnAddressesWithTheToken) {
  const std::string t(kToken);
  const auto console = *support::url::parse("https://company.example/app/console");
  struct Case {
    std::string address;
    std::string token;
    std::optional<UpdateControl> expected;
  };
  const std::vector<Case> cases = {
      {"https://company.example/app/__velkor-window__/update/" + t + "/install", t, UpdateControl::install},
      {"https://company.example/app/__velkor-window__/update/" + t + "/check", t, UpdateControl::check},
      {"https://company.example/app/__velkor-window__/update/" + t + "/signed-out", t,
       UpdateControl::signed_out},
      {"https://COMPANY.example:443/app/__velkor-window__/update/" + t + "/busy", t, UpdateControl::busy},
      {"https://company.example/app/__velkor-window__/update/" + t + "/install", t + "0", std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t.substr(1) + "/install", t.substr(1),
       std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t + "/install",
       "0123456789ABCDEF0123456789abcdef", std::nullopt},
      {"https://other.example/app/__velkor-window__/update/" + t + "/install", t, std::nullopt},
      {"https://company.example:8443/app/__velkor-window__/update/" + t + "/install", t, std::nullopt},
      {"http://company.example/app/__velkor-window__/update/" + t + "/install", t, std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t + "/install?x", t, std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t + "/install?", t, std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t + "/install#", t, std::nullopt},
      {"https://me@company.example/app/__velkor-window__/update/" + t + "/install", t, std::nullopt},
      {"https://:pw@company.example/app/__velkor-window__/update/" + t + "/install", t, std::nullopt},
      {"https://company.example/__velkor-window__/update/" + t + "/install", t, std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t + "/reboot", t, std::nullopt},
      {"https://company.example/app/__velkor-window__/update/" + t + "/install/", t, std::nullopt},
  };
  for (const auto& c : cases) {
    auto navigated = support::url::parse(c.address);
    ASSERT_TRUE(navigated.has_value()) << c.address;
    EXPECT_EQ(updater::parse_update_control_url(console, *navigated, c.token), c.expected) << c.address;
  }
}

TEST_F(UpdaterTest, AutomaticChecksBeginOnTheFirstReportOnceDueAndOnlyFromSettledPhases) {
  offer(Release{});
  clock_.advance(29s);
  control(UpdateControl::idle);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_TRUE(page_->scripts().empty());
  clock_.advance(1s);
  control(UpdateControl::busy);
  EXPECT_EQ(page_->statuses(),
            (std::vector<std::string>{status(Phase::checking), status(Phase::available, "0.1.22", {}, {},
                                                                      "Correcciones y mejoras.")}));
  // The next report starts none: the next one is due four hours after this one began.
  control(UpdateControl::idle);
  EXPECT_EQ(server_->requests().size(), 1u);
  // A requested check goes ahead from "available", an automatic one never does.
  clock_.advance(4h + 1s);
  control(UpdateControl::idle);
  EXPECT_EQ(server_->requests().size(), 1u);
  control(UpdateControl::check);
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(UpdaterTest, ARequestedCheckNeedsAFreshReport) {
  offer(Release{});
  control(UpdateControl::check);
  EXPECT_TRUE(page_->scripts().empty());
  control(UpdateControl::busy);
  clock_.advance(10s);
  control(UpdateControl::check);  // exactly 10 s old is still fresh
  EXPECT_EQ(current().phase, Phase::available);
  control(UpdateControl::signed_out);
  page_->clear();
  control(UpdateControl::check);
  EXPECT_TRUE(page_->scripts().empty());
}

TEST_F(UpdaterTest, AnUnreachableServerOnTheScheduleKeepsThePhaseAndRetriesAfterHalfAnHour) {
  server_->answer(testing::manifest_address(), {.reachable = false});
  (*runtime_->record.lock())->status.phase = Phase::error;
  (*runtime_->record.lock())->status.code = UpdateError::signature;
  clock_.advance(30s);
  control(UpdateControl::idle);
  EXPECT_EQ(page_->last_status(), status(Phase::error, {}, {}, UpdateError::signature));
  clock_.advance(1799s);
  control(UpdateControl::idle);
  EXPECT_EQ(server_->requests().size(), 1u);
  clock_.advance(1s);
  control(UpdateControl::idle);
  EXPECT_EQ(server_->requests().size(), 2u);
  // Asked for, the same failure shows.
  control(UpdateControl::check);
  EXPECT_EQ(page_->last_status(), status(Phase::error, {}, {}, UpdateError::network));
}

TEST_F(UpdaterTest, ManifestOutcomesOfARequestedCheck) {
  control(UpdateControl::idle);
  auto outcome = [&](Release release, std::function<void(testing::ScriptedReply&)> change = {}) {
    auto published = testing::publish(*signer_, release);
    testing::ScriptedReply reply{.body = published.manifest};
    if (change) {
      change(reply);
    }
    server_->answer(testing::manifest_address(), reply);
    control(UpdateControl::check);
    return page_->last_status();
  };
  Release same;
  same.version = "0.1.21";
  same.file_name = "VelkorBot_0.1.21_amd64.AppImage";
  EXPECT_EQ(outcome(same), status(Phase::up_to_date));
  EXPECT_EQ(outcome(Release{}), status(Phase::available, "0.1.22", {}, {}, "Correcciones y mejoras."));
  EXPECT_EQ(outcome(Release{},
                    [](auto& r) {
                      r.status = 204;
                      r.body.clear();
                    }),
            status(Phase::up_to_date));
  // An up-to-date answer drops the pending release.
  EXPECT_FALSE((*runtime_->record.lock())->pending_update.has_value());
  EXPECT_EQ(outcome(Release{}, [](auto& r) { r.status = 302; }),
            status(Phase::error, {}, {}, UpdateError::network));
  EXPECT_EQ(outcome(Release{}, [](auto& r) { r.body.append(std::string(70'000, ' ')); }),
            status(Phase::error, {}, {}, UpdateError::network));
  EXPECT_EQ(outcome(Release{},
                    [](auto& r) {
                      r.omit_length = true;
                      r.body.append(std::string(70'000, ' '));
                    }),
            status(Phase::error, {}, {}, UpdateError::network));
  Release tampered;
  tampered.after_signing = [](support::json::OrderedValue& m) { m["notes"] = "otra"; };
  EXPECT_EQ(outcome(tampered), status(Phase::error, {}, {}, UpdateError::signature));
  Release eighth;
  eighth.before_signing = [](support::json::OrderedValue& m) { m["comment"] = "x"; };
  EXPECT_EQ(outcome(eighth), status(Phase::error, {}, {}, UpdateError::invalid_release));
}

TEST_F(UpdaterTest, ADownloadPublishesEveryPercentThenReady) {
  reach_available();
  page_->clear();
  control(UpdateControl::download);
  std::vector<std::string> expected{status(Phase::downloading, "0.1.22", 0, {}, "Correcciones y mejoras.")};
  for (int percent = 1; percent <= 100; ++percent) {
    expected.push_back(status(Phase::downloading, "0.1.22", percent, {}, "Correcciones y mejoras."));
  }
  expected.push_back(status(Phase::ready, "0.1.22", 100, {}, "Correcciones y mejoras."));
  EXPECT_EQ(page_->statuses(), expected);
  // Nothing starts a second download of a package that is ready.
  control(UpdateControl::download);
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(UpdaterTest, DownloadFailuresKeepTheReleaseForAnotherTry) {
  reach_available();
  const std::string notes = "Correcciones y mejoras.";
  struct Case {
    std::string name;
    std::function<void(testing::ScriptedReply&)> change;
    UpdateError code;
  };
  const std::vector<Case> cases = {
      {"a redirect",
       [](auto& r) {
         r.status = 302;
         r.body.clear();
       },
       UpdateError::invalid_release},
      {"no length", [](auto& r) { r.omit_length = true; }, UpdateError::invalid_release},
      {"one byte more than announced",
       [](auto& r) {
         r.body += "x";
         r.content_length = 1000;
       },
       UpdateError::invalid_release},
      {"closed early",
       [](auto& r) {
         r.content_length = 1000;
         r.body.pop_back();
       },
       UpdateError::invalid_release},
      {"broken off", [](auto& r) { r.cut_after = 500; }, UpdateError::network},
      {"unreachable", [](auto& r) { r.reachable = false; }, UpdateError::network},
      {"one byte changed", [](auto& r) { r.body[10] = 'x'; }, UpdateError::invalid_release},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedReply reply{.body = release_.package, .chunk = 10};
    c.change(reply);
    server_->answer(release_.url(), reply);
    control(UpdateControl::idle);
    control(UpdateControl::download);
    EXPECT_EQ(page_->last_status(), status(Phase::error, "0.1.22", {}, c.code, notes));
    EXPECT_FALSE((*runtime_->record.lock())->package);
  }
  server_->answer(release_.url(), {.body = release_.package, .chunk = 10});
  control(UpdateControl::download);
  EXPECT_EQ(page_->last_status(), status(Phase::ready, "0.1.22", 100, {}, notes));
}

TEST_F(UpdaterTest, DownloadsWaitForAFreshReport) {
  reach_available();
  clock_.advance(11s);
  control(UpdateControl::download);
  EXPECT_EQ(page_->last_status(),
            status(Phase::blocked, "0.1.22", {}, UpdateError::activity_unknown, "Correcciones y mejoras."));
  // With no release pending a fresh request changes nothing but still publishes.
  build(signer_->public_key());
  control(UpdateControl::idle);
  page_->clear();
  control(UpdateControl::download);
  EXPECT_EQ(page_->statuses(), std::vector<std::string>{status(Phase::idle)});
}

TEST_F(UpdaterTest, InstallWaitsForIdleThenHandsTheVerifiedPackageOver) {
  reach_ready();
  const std::string notes = "Correcciones y mejoras.";
  control(UpdateControl::busy);
  control(UpdateControl::install);
  EXPECT_EQ(page_->last_status(), status(Phase::blocked, "0.1.22", {}, UpdateError::busy, notes));
  control(UpdateControl::idle);
  EXPECT_EQ(page_->last_status(), status(Phase::ready, "0.1.22", 100, {}, notes));
  page_->clear();
  control(UpdateControl::install);
  EXPECT_EQ(page_->statuses()[0], status(Phase::installing, "0.1.22", 100, {}, notes));
  ASSERT_EQ(installer_->installed.size(), 1u);
  EXPECT_EQ(installer_->installed[0], std::make_pair(std::string("0.1.22"), release_.package));
  EXPECT_FALSE((*runtime_->record.lock())->package);
}

TEST_F(UpdaterTest, AnInstallerThatCannotStartLeavesAnErrorAndANewDownloadPossible) {
  reach_ready();
  installer_->failure = "cannot start";
  control(UpdateControl::install);
  EXPECT_EQ(page_->last_status(),
            status(Phase::error, "0.1.22", {}, UpdateError::install_failed, "Correcciones y mejoras."));
  control(UpdateControl::download);
  EXPECT_EQ(current().phase, Phase::ready);
}

TEST_F(UpdaterTest, SignedOutMakesActivityUnknown) {
  reach_ready();
  page_->clear();
  control(UpdateControl::signed_out);
  EXPECT_TRUE(page_->scripts().empty());
  control(UpdateControl::install);
  EXPECT_EQ(page_->last_status(),
            status(Phase::blocked, "0.1.22", {}, UpdateError::activity_unknown, "Correcciones y mejoras."));
  EXPECT_TRUE(installer_->installed.empty());
  // An install request in "available" with a fresh idle report changes nothing but publishes.
  build(signer_->public_key());
  reach_available();
  page_->clear();
  control(UpdateControl::install);
  EXPECT_EQ(page_->statuses(),
            std::vector<std::string>{status(Phase::available, "0.1.22", {}, {}, "Correcciones y mejoras.")});
}

TEST_F(UpdaterTest, DisabledAndUnsupportedAreFinal) {
  for (const bool supported : {false, true}) {
    build(supported ? "not a key" : signer_->public_key(), supported);
    offer(Release{});
    const auto before = current();
    clock_.advance(1h);
    for (auto action :
         {UpdateControl::idle, UpdateControl::check, UpdateControl::download, UpdateControl::install,
          UpdateControl::busy, UpdateControl::install, UpdateControl::signed_out, UpdateControl::download}) {
      control(action);
    }
    EXPECT_EQ(current(), before);
    EXPECT_EQ(current().phase, supported ? Phase::disabled : Phase::unsupported);
    EXPECT_TRUE(server_->requests().empty());
  }
}

TEST_F(UpdaterTest, ADownloadForAReleaseNoLongerPendingRecordsNothing) {
  reach_available();
  server_->answer(release_.url(), {.body = release_.package, .chunk = 10, .hold = true});
  engine_->handle_update_control(UpdateControl::download, kToken);
  ASSERT_TRUE(server_->wait_until_held());
  // An install request with a busy report turns "downloading" into "blocked"; a second download
  // request for the same release then starts nothing.
  engine_->handle_update_control(UpdateControl::busy, kToken);
  engine_->handle_update_control(UpdateControl::install, kToken);
  engine_->handle_update_control(UpdateControl::idle, kToken);
  EXPECT_EQ(current().phase, Phase::available);
  engine_->handle_update_control(UpdateControl::download, kToken);
  EXPECT_EQ(server_->requests().size(), 2u);
  // A newer release replaces the pending one while the old download still runs.
  Release newer;
  newer.version = "0.1.23";
  newer.file_name = "VelkorBot_0.1.23_amd64.AppImage";
  newer.notes = "Otra versión.";
  offer(newer);
  engine_->handle_update_control(UpdateControl::check, kToken);
  ASSERT_TRUE(check_settled());
  EXPECT_EQ(current().version, "0.1.23");
  server_->release();
  engine_->wait_for_tasks();
  EXPECT_EQ(current().phase, Phase::available);
  EXPECT_EQ(current().percent, std::nullopt);
  EXPECT_FALSE((*runtime_->record.lock())->package);
  control(UpdateControl::idle);
  control(UpdateControl::download);
  EXPECT_EQ(page_->last_status(), status(Phase::ready, "0.1.23", 100, {}, "Otra versión."));
}

TEST_F(UpdaterTest, ProgressIsWrittenOnlyWhileThePhaseStaysDownloading) {
  reach_available();
  server_->answer(release_.url(), {.body = release_.package, .chunk = 10, .hold = true});
  engine_->handle_update_control(UpdateControl::download, kToken);
  ASSERT_TRUE(server_->wait_until_held());
  engine_->handle_update_control(UpdateControl::busy, kToken);
  engine_->handle_update_control(UpdateControl::install, kToken);
  ASSERT_EQ(page_->last_status(),
            status(Phase::blocked, "0.1.22", {}, UpdateError::busy, "Correcciones y mejoras."));
  page_->clear();
  server_->release();
  engine_->wait_for_tasks();
  // No percentage under "blocked"; the download still keeps its package when it ends.
  EXPECT_EQ(page_->statuses(),
            std::vector<std::string>{status(Phase::ready, "0.1.22", 100, {}, "Correcciones y mejoras.")});
  EXPECT_TRUE((*runtime_->record.lock())->package);
}

TEST_F(UpdaterTest, ACheckOvertakenByALaterOneRecordsNothing) {
  offer(Release{});
  server_->answer(testing::manifest_address(),
                  {.body = testing::publish(*signer_, release_).manifest, .hold = true});
  control(UpdateControl::idle);
  engine_->handle_update_control(UpdateControl::check, kToken);
  ASSERT_TRUE(server_->wait_until_held());
  // An install request while busy moves "checking" to "blocked"; the next idle report leaves it, and
  // a second check starts while the first still waits for its answer.
  engine_->handle_update_control(UpdateControl::busy, kToken);
  engine_->handle_update_control(UpdateControl::install, kToken);
  engine_->handle_update_control(UpdateControl::idle, kToken);
  ASSERT_EQ(current().phase, Phase::idle);
  Release newer;
  newer.version = "0.1.23";
  newer.file_name = "VelkorBot_0.1.23_amd64.AppImage";
  newer.notes = "Otra versión.";
  offer(newer);
  engine_->handle_update_control(UpdateControl::check, kToken);
  // The record changes before the page is told, so the test waits for what the page was told.
  ASSERT_TRUE(velkor_test::eventually(
      [&] { return page_->last_status() == status(Phase::available, "0.1.23", {}, {}, "Otra versión."); },
      60s))
      << page_->last_status();
  // The first check's answer, an older release, arrives last and changes nothing.
  server_->release();
  engine_->wait_for_tasks();
  EXPECT_EQ(server_->requests().size(), 2u);
  EXPECT_EQ(page_->last_status(), status(Phase::available, "0.1.23", {}, {}, "Otra versión."));
  EXPECT_EQ((*runtime_->record.lock())->pending_update->version, "0.1.23");
  control(UpdateControl::idle);
  control(UpdateControl::download);
  EXPECT_EQ(page_->last_status(), status(Phase::ready, "0.1.23", 100, {}, "Otra versión."));
}

TEST_F(UpdaterTest, AnInstallThatCannotGoAheadPutsItsPackageBackOnlyForTheSameRelease) {
  for (const bool newer_meanwhile : {false, true}) {
    SCOPED_TRACE(newer_meanwhile ? "a newer release meanwhile" : "the same release");
    // One blocking thread, held, so the install job waits in the queue while the page acts.
    tasks_ = std::make_shared<support::runtime::Runtime>(support::runtime::RuntimeOptions{.max_blocking = 1});
    build(signer_->public_key());
    reach_ready();
    std::promise<void> gate;
    auto held = tasks_->spawn_blocking([opened = gate.get_future().share()] { opened.wait(); });
    engine_->handle_update_control(UpdateControl::install, kToken);
    ASSERT_EQ(current().phase, Phase::installing);
    engine_->handle_update_control(UpdateControl::busy, kToken);
    engine_->handle_update_control(UpdateControl::install, kToken);
    if (newer_meanwhile) {
      Release newer;
      newer.version = "0.1.23";
      newer.file_name = "VelkorBot_0.1.23_amd64.AppImage";
      offer(newer);
      engine_->handle_update_control(UpdateControl::check, kToken);
      ASSERT_TRUE(check_settled());
      ASSERT_EQ(current().phase, Phase::available);
    }
    gate.set_value();
    engine_->wait_for_tasks();
    EXPECT_TRUE(installer_->installed.empty());
    if (newer_meanwhile) {
      EXPECT_EQ(current().phase, Phase::available);
      EXPECT_EQ(current().version, "0.1.23");
      EXPECT_FALSE((*runtime_->record.lock())->package);
    } else {
      EXPECT_EQ(page_->last_status(),
                status(Phase::blocked, "0.1.22", {}, UpdateError::busy, "Correcciones y mejoras."));
      EXPECT_TRUE((*runtime_->record.lock())->package);
      control(UpdateControl::idle);
      EXPECT_EQ(current().phase, Phase::ready);
    }
    (void)held.get();
    tasks_->shutdown();
  }
}

// Each start of a check, a download or an install when no thread can be made for it: the page sees the
// failure, not a phase that never ends, and an install keeps its package for another attempt.
enum class Stage { fresh, due, available, ready };

struct NoThreadRow {
  std::string name;
  Stage stage;
  // Sent after a fresh idle report; the idle report itself starts a check that is due.
  std::optional<UpdateControl> request;
  Phase phase;
  std::optional<UpdateError> code;
  bool package_kept;
};

void PrintTo(const NoThreadRow& row, std::ostream* os) {
  *os << row.name;
}

class NoThreadForTheUpdater : public UpdaterTest, public ::testing::WithParamInterface<NoThreadRow> {
 protected:
  void prepare(Stage stage) {
    switch (stage) {
      case Stage::fresh:
        offer(Release{});
        return;
      case Stage::due:
        offer(Release{});
        clock_.advance(30s);
        return;
      case Stage::available:
        reach_available();
        return;
      case Stage::ready:
        reach_ready();
        return;
    }
  }

  // The updater of the same state on a runtime that has started no thread yet, as the app's are once
  // their idle threads have left.
  std::shared_ptr<updater::UpdaterEngine> engine_without_threads() {
    updater::UpdaterOptions options;
    options.runtime = runtime_;
    options.public_key = signer_->public_key();
    options.manifest_host = std::string(testing::kUpdateHost);
    options.transport = server_;
    options.installer = installer_;
    options.tasks = std::make_shared<support::runtime::Runtime>();
    options.clock = &clock_;
    options.notch_page = [page = page_] { return page; };
    return std::make_shared<updater::UpdaterEngine>(std::move(options));
  }
};

TEST_P(NoThreadForTheUpdater, TheRefusedStartIsShownAsItsFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    prepare(row.stage);
    auto engine = engine_without_threads();
    if (!velkor_test::refuse_new_threads()) {
      fault("new threads could not be refused");
    }
    engine->handle_update_control(UpdateControl::idle, kToken);
    if (row.request) {
      engine->handle_update_control(*row.request, kToken);
    }
    const auto now = current();
    if (now.phase != row.phase) {
      fault(("phase " + updater::status_json(now)).c_str());
    }
    if (now.code != row.code) {
      fault(("code " + updater::status_json(now)).c_str());
    }
    if (page_->last_status() != updater::status_json(now)) {
      fault("the page was not shown the last status");
    }
    if (((*runtime_->record.lock())->package != nullptr) != row.package_kept) {
      fault("the package was not where it belongs");
    }
    if (!installer_->installed.empty()) {
      fault("the installer ran");
    }
    std::fflush(stderr);
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoThreadForTheUpdater,
    ::testing::Values(
        NoThreadRow{"requested check", Stage::fresh, UpdateControl::check, Phase::error, UpdateError::network,
                    false},
        // As a server that cannot be reached: the page keeps the phase it had, a retry comes later.
        NoThreadRow{"automatic check", Stage::due, std::nullopt, Phase::idle, std::nullopt, false},
        NoThreadRow{"download", Stage::available, UpdateControl::download, Phase::error, UpdateError::network,
                    false},
        NoThreadRow{"install", Stage::ready, UpdateControl::install, Phase::error,
                    UpdateError::install_failed, true}),
    velkor_test::case_name(&NoThreadRow::name));

}  // namespace
}  // namespace velkor_tarvo

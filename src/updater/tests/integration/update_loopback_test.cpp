// The updater against the maker's update server played by fake-company on 127.0.0.1:443, reached by
// its real host name through the system's trust store, inside a private network and mount namespace.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "case_name.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "loopback_company.hpp"
#include "platform/fake/fake_app.hpp"
#include "process_memory.hpp"
#include "update_site.hpp"
#include "updater/engine.hpp"

namespace velkor_tarvo {
namespace {

using namespace std::chrono_literals;
using updater::Phase;
using updater::UpdateControl;
using updater::UpdateError;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";

class UpdateLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.enter(scratch_, {.hosts = {std::string(testing::kUpdateHost)}})) {
      return;
    }
    platform::AppOptions options;
    options.identifier = "dev.velkor.tarvo.test";
    options.windows.push_back(platform::WindowConfig{.label = "notch", .title = "notch"});
    options.updater = platform::UpdaterSettings{site_.signer().public_key()};
    auto built = backend_.build(std::move(options));
    ASSERT_TRUE(built.has_value());
    app_ = backend_.app();
  }

  void TearDown() override {
    if (engine_) {
      engine_->wait_for_tasks();
    }
    tasks_->shutdown();
    server_.stop();
  }

  void serve(std::vector<fake_company::Route> ahead = {}) {
    ASSERT_TRUE(server_.serve(site_.scenario(std::move(ahead))));
  }

  // The app's updater as start-up makes it, with a first check already due.
  void start_updater() {
    runtime_ = updater::new_update_runtime("0.1.21", true, updater::running_appimage().has_value(),
                                           std::chrono::steady_clock::now() - 1min, 0);
    auto app = app_;
    engine_ = updater::make_updater(
        runtime_, site_.signer().public_key(), std::string(testing::kUpdateHost), tasks_,
        [app]() -> std::shared_ptr<platform::Webview> { return app->webview("notch"); },
        [app] { return app->updater(); },
        updater::relaunch_through([app]() -> platform::App* { return app.get(); }, [app] { app->exit(0); }));
    engine_->set_update_token(std::string(kToken));
  }

  void control(UpdateControl action) {
    engine_->handle_update_control(action, kToken);
    engine_->wait_for_tasks();
  }

  std::vector<support::json::Value> statuses() const {
    return testing::published_statuses(app_->evaluations_in("notch"));
  }

  support::json::Value last() const { return statuses().back(); }

  // Runs the app's main-thread work until `done` holds; work from other threads may make it hold.
  bool drive(const std::function<bool()>& done) {
    return velkor_test::eventually([&] {
      app_->run_pending();
      return done();
    });
  }

  velkor_test::TempDir scratch_{"update"};
  testing::UpdateSite site_{scratch_};
  platform::fake::FakeBackend backend_;
  std::shared_ptr<platform::fake::FakeApp> app_;
  velkor_test::LoopbackCompany server_;
  std::shared_ptr<support::runtime::Runtime> tasks_ = std::make_shared<support::runtime::Runtime>();
  std::shared_ptr<updater::Runtime> runtime_;
  std::shared_ptr<updater::UpdaterEngine> engine_;
};

TEST_F(UpdateLoopback, CheckDownloadAndInstallReplaceTheAppImageAndStartIt) {
  serve();
  start_updater();
  control(UpdateControl::idle);
  ASSERT_EQ(last()["phase"], "available");
  EXPECT_EQ(last()["version"], "0.1.22");
  EXPECT_EQ(server_->requests_to(fake_company::kUpdateManifestPath).size(), 1u);

  const auto before = statuses().size();
  control(UpdateControl::download);
  auto all = statuses();
  std::vector<int> percents;
  for (auto it = all.begin() + static_cast<std::ptrdiff_t>(before); it != all.end() - 1; ++it) {
    ASSERT_EQ((*it)["phase"], "downloading");
    percents.push_back((*it)["percent"].get<int>());
  }
  ASSERT_GE(percents.size(), 2u);
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::ranges::is_sorted(percents) && std::ranges::adjacent_find(percents) == percents.end());
  EXPECT_EQ(last()["phase"], "ready");
  EXPECT_EQ(last()["percent"], 100);

  control(UpdateControl::idle);
  engine_->handle_update_control(UpdateControl::install, kToken);
  ASSERT_TRUE(drive([&] { return app_->exit_code().has_value(); }));
  EXPECT_EQ(app_->exit_code(), 0);
  EXPECT_EQ(app_->replacements(), (std::vector<std::vector<std::string>>{{site_.appimage().string()}}));
  EXPECT_EQ(velkor_test::read_file(site_.appimage()), site_.release().package);
  struct stat info {};
  ASSERT_EQ(::stat(site_.appimage().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(site_.appimage().parent_path()), {}), 1);
  velkor_test::eventually([&] { return !velkor_test::read_file(site_.marker()).empty(); });
  EXPECT_EQ(velkor_test::read_file(site_.marker()), "started\n");
}

TEST_F(UpdateLoopback, ARedirectOrABodyOfAnotherLengthIsAnInvalidRelease) {
  struct Case {
    std::string name;
    fake_company::Reply reply;
  };
  fake_company::Reply longer;
  longer.body = site_.release().package + "x";
  longer.mode = fake_company::BodyMode::paced;
  // 1,000 bytes announced, 999 sent, then the server hangs up.
  fake_company::Reply shorter;
  shorter.body = site_.release().package.substr(0, site_.release().package.size() - 1);
  shorter.mode = fake_company::BodyMode::truncated;
  const std::vector<Case> cases = {
      {"a redirect", fake_company::Reply::redirect(302, "https://updates.velkor.dev/elsewhere")},
      {"one byte more than the manifest says", longer},
      {"closed one byte early", shorter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve({fake_company::Route{"GET", site_.release().package_path(), {c.reply}}});
    start_updater();
    control(UpdateControl::idle);
    ASSERT_EQ(last()["phase"], "available");
    control(UpdateControl::download);
    EXPECT_EQ(last()["phase"], "error");
    EXPECT_EQ(last()["code"], "invalid_release");
    EXPECT_EQ(server_->requests_to(site_.release().package_path()).size(), 1u);
  }
  EXPECT_TRUE(server_->requests_to("/elsewhere").empty());
}

// "No content" is the 204 status; a 200 whose body is empty is a manifest that could not be read.
TEST_F(UpdateLoopback, OnlyANoContentAnswerMeansUpToDate) {
  const struct {
    std::string name;
    fake_company::Reply reply;
    std::string phase;
    support::json::Value code;
  } cases[] = {
      {"204", fake_company::Reply{.status = 204}, "up-to-date", nullptr},
      {"an empty 200", fake_company::Reply{.status = 200}, "error", "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve({fake_company::Route{"GET", std::string(fake_company::kUpdateManifestPath), {c.reply}}});
    start_updater();
    control(UpdateControl::idle);
    control(UpdateControl::check);
    EXPECT_EQ(last()["phase"], c.phase);
    EXPECT_EQ(last()["code"], c.code);
    EXPECT_EQ(server_->requests_to(fake_company::kUpdateManifestPath).size(), 2u);
  }
}

TEST_F(UpdateLoopback, ADeadServerOnTheScheduleLeavesThePhaseAndWaitsHalfAnHour) {
  start_updater();
  control(UpdateControl::idle);
  EXPECT_EQ(statuses().size(), 2u);
  EXPECT_EQ(last()["phase"], "idle");
  EXPECT_EQ(last()["code"], nullptr);
  const auto record = runtime_->record.lock();
  EXPECT_GT((*record)->next_check_at, std::chrono::steady_clock::now() + 29min);
  EXPECT_LT((*record)->next_check_at, std::chrono::steady_clock::now() + 31min);
}

TEST_F(UpdateLoopback, AProgramThatCannotStartIsAFailedInstall) {
  serve();
  start_updater();
  control(UpdateControl::idle);
  control(UpdateControl::download);
  ASSERT_EQ(last()["phase"], "ready");
  app_->fail_replacements("cannot start");
  control(UpdateControl::idle);
  engine_->handle_update_control(UpdateControl::install, kToken);
  ASSERT_TRUE(drive([&] { return last()["code"] == "install_failed"; }));
  EXPECT_EQ(last()["phase"], "error");
  EXPECT_FALSE(app_->exit_code().has_value());
}

// A release server that never ends its trailers: the transport counts them with the head against its
// bound and refuses the reply, so the process keeps little of them and the check ends as a network
// failure long before its time-out would end it.
struct TrailerFloodCase {
  const char* name;
  bool package;      // the flood ends the package, else the manifest
  const char* code;  // what the page is told
};

class UpdateTrailerFlood : public UpdateLoopback, public ::testing::WithParamInterface<TrailerFloodCase> {};

// Far more than the bound on head and trailer lines, and far more than the growth allowed below.
constexpr std::size_t kTrailerFloodBytes = 256u << 20;
constexpr long kAllowedGrowthKib = 64 * 1024;

TEST_P(UpdateTrailerFlood, EndsTheCheckWithinTheHeadBound) {
  const auto& c = GetParam();
  fake_company::Reply flood;
  flood.mode = fake_company::BodyMode::trailer_flood;
  flood.trailer_bytes = kTrailerFloodBytes;
  flood.body = c.package ? site_.release().package : site_.manifest();
  if (c.package) {
    // Announced as well, as some servers do beside a chunked body; the chunked body's length is what
    // counts, and none is announced for it.
    flood.headers.push_back({"Content-Length", std::to_string(flood.body.size())});
  }
  // The first manifest is whole, so that the transport and its TLS are set up before the measure.
  const auto manifest = fake_company::Reply::json(200, site_.manifest());
  serve({c.package ? fake_company::Route{"GET", site_.release().package_path(), {flood}}
                   : fake_company::Route{
                         "GET", std::string(fake_company::kUpdateManifestPath), {manifest, flood}}});
  start_updater();
  control(UpdateControl::idle);
  ASSERT_EQ(last()["phase"], "available");

  ASSERT_TRUE(velkor_test::reset_peak()) << "the peak could not be set back";
  const long before = velkor_test::status_kib("VmRSS");
  const auto started = std::chrono::steady_clock::now();
  control(c.package ? UpdateControl::download : UpdateControl::check);
  const auto took = std::chrono::steady_clock::now() - started;
  const long growth = velkor_test::status_kib("VmHWM") - before;

  EXPECT_EQ(last()["phase"], "error");
  EXPECT_EQ(last()["code"], c.code);
  EXPECT_LT(growth, kAllowedGrowthKib) << "the check held " << growth << " KiB at its peak";
  EXPECT_LT(took, c.package ? std::chrono::milliseconds(updater::kDownloadTimeout)
                            : std::chrono::milliseconds(updater::kManifestTimeout));
}

INSTANTIATE_TEST_SUITE_P(Table, UpdateTrailerFlood,
                         ::testing::Values(TrailerFloodCase{"trailers of the manifest", false, "network"},
                                           // A package must announce its length: a chunked one is refused
                                           // with its first byte, before any trailer.
                                           TrailerFloodCase{"trailers of the package", true,
                                                            "invalid_release"}),
                         velkor_test::case_name(&TrailerFloodCase::name));

}  // namespace
}  // namespace velkor_tarvo

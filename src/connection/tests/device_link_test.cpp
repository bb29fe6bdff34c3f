#include "connection/device_link.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.hpp"
#include "closed_port.hpp"
#include "connection/access_store.hpp"
#include "connection/browser.hpp"
#include "connection/company_address.hpp"
#include "connection/company_client.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::connection {
namespace {

using fake_company::Reply;
using fake_company::Route;
using platform::fake::FakeCredentialStore;
using namespace std::chrono_literals;

static_assert(kDeviceTokenPrefix == fake_company::kDeviceTokenPrefix);

TEST(DeviceLinkHelpers, KeepLongTokenOnlyForLongNonDeviceKeys) {
  struct Case {
    std::optional<std::string> key;
    bool kept;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {std::string(31, 'k'), false},
      {std::string(32, 'k'), true},
      {"vd_" + std::string(40, 'k'), false},
  };
  for (const auto& c : cases) {
    std::optional<support::SecretString> key;
    if (c.key) {
      key.emplace(*c.key);
    }
    auto kept = keep_long_token(std::move(key));
    EXPECT_EQ(kept.has_value(), c.kept);
    if (kept) {
      EXPECT_EQ(kept->reveal(), *c.key);
    }
  }
}

TEST(DeviceLinkHelpers, DeviceNameKeepsSixtyCleanCharacters) {
  struct Case {
    std::optional<std::string> computer;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "VelkorBot"},
      {"", "VelkorBot"},
      {"!!!@@@###", "VelkorBot"},
      {"\xff\xfeoficina", "VelkorBot"},
      {"  desk-01.local  ", "VelkorBot · desk-01.local"},
      {"Portátil de Ana (casa)", "VelkorBot · Portátil de Ana casa"},
      {"\xe5\x8c\x97\xe4\xba\xac_PC", "VelkorBot · \xe5\x8c\x97\xe4\xba\xac_PC"},
      {std::string(80, 'x'), "VelkorBot · " + std::string(60, 'x')},
      // Excluded characters do not count toward the sixty.
      {std::string(10, '#') + std::string(70, 'y'), "VelkorBot · " + std::string(60, 'y')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_link_name(c.computer ? std::optional<std::string_view>(*c.computer) : std::nullopt),
              c.name);
  }
}

TEST(DeviceLinkHelpers, LinkPageMustBeExactlyTheLocallyBuiltOne) {
  auto company = normalize_console_address("https://company.example:8443/console/#/chat").value();
  const std::string page = "https://company.example:8443/link?code=ABCD-2345";
  struct Case {
    std::string uri;
    std::string code;
    bool accepted;
  };
  const Case cases[] = {
      {page, "ABCD-2345", true},
      {"HTTPS://Company.Example:8443/link?code=ABCD-2345", "ABCD-2345", true},
      {"https://other.example:8443/link?code=ABCD-2345", "ABCD-2345", false},
      {"https://company.example/link?code=ABCD-2345", "ABCD-2345", false},
      {page + "&next=x", "ABCD-2345", false},
      {page + "#/x", "ABCD-2345", false},
      {"https://company.example:8443/link?code=abcd-2345", "abcd-2345", false},
      {"https://company.example:8443/link?code=ABCD2345", "ABCD2345", false},
      {"https://company.example:8443/link?code=ABCDE-2345", "ABCDE-2345", false},
      {"not a url", "ABCD-2345", false},
  };
  for (const auto& c : cases) {
    auto result = device_link_url(company, c.uri, c.code);
    EXPECT_EQ(result.has_value(), c.accepted) << c.uri;
    if (result) {
      EXPECT_EQ(result->href(), page);
    } else {
      EXPECT_EQ(result.error(), kLinkAddressInvalid);
    }
  }
}

TEST(DeviceLinkHelpers, TimingIsClamped) {
  EXPECT_EQ(device_link_pause(0), 2s);
  EXPECT_EQ(device_link_pause(1), 2s);
  EXPECT_EQ(device_link_pause(2), 2s);
  EXPECT_EQ(device_link_pause(3), 3s);
  EXPECT_EQ(device_link_pause(11), 10s);
  EXPECT_EQ(device_link_pause(UINT64_MAX), 10s);
  EXPECT_EQ(device_link_lifetime(0), 0s);
  EXPECT_EQ(device_link_lifetime(3600), 600s);
}

TEST(DeviceLinkHelpers, RepliesAreReadStrictly) {
  const std::string good =
      R"({"device_code":"dc","user_code":"ABCD-2345","verification_uri":"u","expires_in":60,"interval":5,"x":[{"a":1,"a":2}]})";
  auto started = parse_device_link_started(good + " \n\t");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->device_code, "dc");
  EXPECT_EQ(started->expires_in, 60u);
  const std::string bad[] = {
      R"({"device_code":"dc","user_code":"ABCD-2345","verification_uri":"u","expires_in":60})",
      R"({"device_code":"dc","device_code":"dd","user_code":"ABCD-2345","verification_uri":"u","expires_in":60,"interval":5})",
      R"({"device_code":"dc","user_code":"ABCD-2345","verification_uri":"u","expires_in":-1,"interval":5})",
      R"({"device_code":"dc","user_code":"ABCD-2345","verification_uri":"u","expires_in":60,"interval":5.0})",
      R"({"device_code":1,"user_code":"ABCD-2345","verification_uri":"u","expires_in":60,"interval":5})",
      good + "x",
      "[]",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(parse_device_link_started(text)) << text;
  }
  EXPECT_TRUE(parse_device_link_token(R"({"status":"pending"})"));
  EXPECT_TRUE(parse_device_link_token(R"({"status":"pending","access_token":null})"));
  EXPECT_FALSE(parse_device_link_token(R"({"status":"linked","access_token":5})"));
  EXPECT_FALSE(parse_device_link_token(R"({"status":"a","status":"b"})"));
  EXPECT_FALSE(parse_device_link_token(R"({"access_token":"vd_x"})"));
}

// A browser stand-in first on PATH: an `xdg-open` that records its arguments and exits with `status`.
class BrowserStandIn {
 public:
  BrowserStandIn() {
    folder_ = std::filesystem::temp_directory_path() / ("browser-stand-in-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    record_ = folder_ / "opened";
    set_exit_status(0);
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (folder_.string() + ":" + saved_path_).c_str(), 1);
  }
  ~BrowserStandIn() {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::filesystem::remove_all(folder_);
  }

  void set_exit_status(int status) {
    auto script = folder_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record_.string()
                          << "'; done\nexit " << status << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  }

  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream file(record_);
    for (std::string line; std::getline(file, line);) {
      lines.push_back(line);
    }
    return lines;
  }

 private:
  std::filesystem::path folder_;
  std::filesystem::path record_;
  std::string saved_path_;
};

class DeviceLink : public testing::Test {
 public:
  void SetUp() override {
    server_ = fake_company::Server::start().value();
    context_.credentials = store_;
    context_.runtime = runtime_;
    context_.clock = &clock_;
    context_.computer_name = [] { return std::optional<std::string>("desk-01"); };
  }

  // Runs a link to completion, moving the clock on by each pause as the link starts it.
  std::expected<void, std::string> run(std::string address, support::runtime::ManualClock& clock,
                                       const DeviceLinkContext& context) {
    auto task = runtime_->spawn(
        [&context, address](std::stop_token stop) { return link_device(context, address, std::move(stop)); });
    std::size_t advanced = 0;
    while (!task.wait_for(2ms)) {
      auto sleeps = clock.sleeps();
      if (sleeps.size() > advanced) {
        clock.advance(sleeps[advanced]);
        ++advanced;
      }
    }
    auto result = task.get();
    if (!result) {
      return std::unexpected("task failed: " + result.error().message);
    }
    return std::move(*result);
  }

  std::expected<void, std::string> run(std::string address) {
    return run(std::move(address), clock_, context_);
  }
  std::expected<void, std::string> run() { return run(server_->origin() + "/console/"); }

  std::string target() const {
    return company_credential_target(normalize_console_address(server_->origin()).value());
  }

  void start_reply(std::string body) {
    server_->add_route(Route{"POST", "/hosted/auth/device/start", {Reply::json(200, std::move(body))}});
  }
  std::string started_json(std::string user_code, std::string uri, std::uint64_t expires_in = 600,
                           std::uint64_t interval = 5) {
    support::json::Value value = {{"device_code", "dc-1"},
                                  {"user_code", user_code},
                                  {"verification_uri", uri},
                                  {"expires_in", expires_in},
                                  {"interval", interval}};
    return support::json::write_compact(value);
  }

  BrowserStandIn browser_;
  std::unique_ptr<fake_company::Server> server_;
  std::shared_ptr<FakeCredentialStore> store_ = std::make_shared<FakeCredentialStore>();
  support::runtime::ManualClock clock_;
  DeviceLinkContext context_;
  // Last, so that a link a failed test left running is stopped and joined while everything it uses
  // still exists.
  std::shared_ptr<support::runtime::Runtime> runtime_ = std::make_shared<support::runtime::Runtime>();
};

TEST_F(DeviceLink, LinksThroughTheBrowserAndSavesTheDeviceToken) {
  fake_company::Scenario scenario;
  scenario.device.confirm_after_polls = 3;
  scenario.device.busy_polls = 1;
  scenario.device.interval = 1;
  server_->set_scenario(scenario);

  auto result = run();
  ASSERT_TRUE(result) << result.error();

  EXPECT_EQ(browser_.opened(), std::vector<std::string>{server_->origin() + "/link?code=WXYZ-2345"});
  auto start = server_->requests_to("/hosted/auth/device/start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0].body, R"({"name":"VelkorBot · desk-01","platform":"linux"})");
  EXPECT_EQ(start[0].header("content-type"), "application/json");
  EXPECT_EQ(start[0].header("accept"), "application/json");
  EXPECT_FALSE(start[0].header("authorization"));

  // A 429, a pending reply, then the token: three polls, each after the clamped 2 s pause.
  auto polls = server_->requests_to("/hosted/auth/device/token");
  ASSERT_EQ(polls.size(), 3u);
  for (const auto& poll : polls) {
    auto body = support::json::parse(poll.body).value();
    ASSERT_EQ(body.size(), 1u) << poll.body;
    EXPECT_EQ(body["device_code"], support::json::parse(polls[0].body).value()["device_code"]);
    EXPECT_TRUE(body["device_code"].is_string());
  }
  EXPECT_EQ(clock_.sleeps(), (std::deque<std::chrono::nanoseconds>{2s, 2s, 2s}));

  auto issued = server_->issued_tokens();
  ASSERT_EQ(issued.size(), 1u);
  EXPECT_EQ(store_->stored(target()), issued[0]);
  // The request log of the company is the only place the token travelled; the store saw one write.
  auto calls = store_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, FakeCredentialStore::Operation::read);
  EXPECT_EQ(calls[1].operation, FakeCredentialStore::Operation::write);
}

TEST_F(DeviceLink, SendsALongSavedKeyAsPreviousAccessInEveryPoll) {
  fake_company::Scenario scenario;
  scenario.device.confirm_after_polls = 2;
  server_->set_scenario(scenario);
  const std::string saved(40, 'p');
  store_->put(target(), saved);

  ASSERT_TRUE(run());
  auto polls = server_->requests_to("/hosted/auth/device/token");
  ASSERT_EQ(polls.size(), 2u);
  for (const auto& poll : polls) {
    auto body = support::json::parse(poll.body).value();
    EXPECT_EQ(body["previous_access"], saved);
    EXPECT_TRUE(body["device_code"].is_string());
    EXPECT_FALSE(poll.header("authorization"));
  }
  // The start request never carries it.
  EXPECT_EQ(server_->requests_to("/hosted/auth/device/start")[0].body.find(saved), std::string::npos);
}

TEST_F(DeviceLink, KeysReachNoLogNoErrorTextAndNoOtherRequest) {
  const std::string saved(40, 'p');
  const std::string token = "vd_issued-device-token";
  store_->put(target(), saved);
  store_->fail(FakeCredentialStore::Operation::write);
  fake_company::Scenario scenario;
  scenario.device.access_token = token;
  server_->set_scenario(scenario);

  std::ostringstream logged;
  auto previous_sinks = support::log::set_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(logged)});
  support::log::set_level(spdlog::level::trace);
  auto result = run();
  support::log::set_sinks(std::move(previous_sinks));
  support::log::set_level(spdlog::level::info);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kAccessNotSaved);
  // The failed save was logged, so the log was captured; neither key is in it.
  EXPECT_NE(logged.str().find("could not be saved"), std::string::npos);
  EXPECT_EQ(logged.str().find(saved), std::string::npos);
  EXPECT_EQ(logged.str().find(token), std::string::npos);
  for (const auto& request : server_->requests()) {
    for (const auto& header : request.headers) {
      EXPECT_EQ(header.value.find(saved), std::string::npos) << header.name;
    }
    if (request.path != "/hosted/auth/device/token") {
      EXPECT_EQ(request.body.find(saved), std::string::npos) << request.path;
    }
  }
}

TEST_F(DeviceLink, NoPreviousAccessForShortOrDeviceKeysOrUnreadableStore) {
  const std::optional<std::string> saved[] = {std::string(31, 'p'), "vd_" + std::string(40, 'p'),
                                              std::nullopt};
  for (const auto& key : saved) {
    auto store = std::make_shared<FakeCredentialStore>();
    if (key) {
      store->put(target(), *key);
    } else {
      store->put(target(), std::string(40, 'p'));
      store->fail(FakeCredentialStore::Operation::read);
    }
    auto context = context_;
    context.credentials = store;
    support::runtime::ManualClock clock;
    context.clock = &clock;
    ASSERT_TRUE(run(server_->origin(), clock, context));
  }
  for (const auto& poll : server_->requests_to("/hosted/auth/device/token")) {
    EXPECT_EQ(poll.body.find("previous_access"), std::string::npos) << poll.body;
  }
}

TEST_F(DeviceLink, ASecondLinkCancelsTheFirst) {
  fake_company::Scenario scenario;
  scenario.device.confirm_after_polls = 1;
  server_->set_scenario(scenario);
  auto first = runtime_->spawn(
      [this](std::stop_token stop) { return link_device(context_, server_->origin(), std::move(stop)); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));

  auto second_context = context_;
  support::runtime::ManualClock second_clock;
  second_context.clock = &second_clock;
  ASSERT_TRUE(run(server_->origin(), second_clock, second_context));

  clock_.advance(5s);
  auto first_result = first.get().value();
  ASSERT_FALSE(first_result);
  EXPECT_EQ(first_result.error(), kLinkCancelled);
  // The cancelled link never polled; only the second one did.
  EXPECT_EQ(server_->requests_to("/hosted/auth/device/token").size(), 1u);
  EXPECT_EQ(store_->stored(target()), server_->issued_tokens().at(0));
}

TEST_F(DeviceLink, CancellingStopsARunningLinkBeforeItSaves) {
  auto link = runtime_->spawn(
      [this](std::stop_token stop) { return link_device(context_, server_->origin(), std::move(stop)); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  cancel_device_links();
  clock_.advance(5s);
  auto result = link.get().value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkCancelled);
  EXPECT_TRUE(server_->requests_to("/hosted/auth/device/token").empty());
  EXPECT_FALSE(store_->stored(target()));
}

TEST_F(DeviceLink, TheLinksStopEndsItsPauseAtOnce) {
  std::stop_source app_end;
  auto link = runtime_->spawn(
      [this, stop = app_end.get_token()] { return link_device(context_, server_->origin(), stop); });
  ASSERT_TRUE(clock_.wait_for_sleepers(1, velkor_test::scaled(velkor_test::kPatience)));
  app_end.request_stop();
  const bool ended = link.wait_for(velkor_test::scaled(30s));
  if (!ended) {
    clock_.advance(10s);
  }
  ASSERT_TRUE(ended) << "the pause outlasted the link's stop";
  auto result = link.get().value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkCancelled);
  EXPECT_TRUE(server_->requests_to("/hosted/auth/device/token").empty());
}

// The keyring read the link starts with waits behind a blocking pool whose every thread is held: the
// link's stop still ends the link, and the read ends unrun.
TEST_F(DeviceLink, TheLinksStopEndsItsWaitForAKeyringReadNoThreadTakes) {
  auto full =
      std::make_shared<support::runtime::Runtime>(support::runtime::RuntimeOptions{.max_blocking = 1});
  std::atomic<bool> release{false};
  std::latch holding{1};
  auto held = full->spawn_blocking([&] {
    holding.count_down();
    release.wait(false);
  });
  holding.wait();
  auto context = context_;
  context.runtime = full;
  std::stop_source app_end;
  auto link = runtime_->spawn(
      [&context, this, stop = app_end.get_token()] { return link_device(context, server_->origin(), stop); });
  app_end.request_stop();
  ASSERT_TRUE(link.wait_for(velkor_test::scaled(30s)))
      << "the link waited on the queued keyring read past its stop";
  auto result = link.get().value();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSavedAccessTaskFailed);
  EXPECT_TRUE(server_->requests_to("/hosted/auth/device/start").empty());
  release = true;
  release.notify_all();
  EXPECT_TRUE(held.get().has_value());
  full->shutdown();
}

TEST_F(DeviceLink, ExpiresInZeroTimesOutWithoutPolling) {
  fake_company::Scenario scenario;
  scenario.device.expires_in = 0;
  server_->set_scenario(scenario);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkTimedOut);
  EXPECT_EQ(browser_.opened().size(), 1u);
  EXPECT_TRUE(server_->requests_to("/hosted/auth/device/token").empty());
}

TEST_F(DeviceLink, BusyAndUnconfirmedPollsGoOnUntilTheDeadline) {
  fake_company::Scenario scenario;
  scenario.device.expires_in = 7;
  scenario.device.interval = 3;
  scenario.device.busy_polls = 1;
  scenario.device.confirm_after_polls = 1000;
  server_->set_scenario(scenario);
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kLinkTimedOut);
  // Polls at 3 s and 6 s; at 9 s the deadline (7 s) has passed, tested before the next pause.
  EXPECT_EQ(server_->requests_to("/hosted/auth/device/token").size(), 3u);
  EXPECT_EQ(clock_.sleeps(), (std::deque<std::chrono::nanoseconds>{3s, 3s, 3s}));
}

struct FailureCase {
  const char* name;
  // Sets the company (and the stand-ins) up; gets the test fixture.
  std::function<void(class DeviceLinkFailures&)> setup;
  std::string_view answer;
};

// Registration prints every row: its name is enough.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceLinkFailures : public DeviceLink, public testing::WithParamInterface<FailureCase> {
 public:
  void token_reply(Reply reply) {
    server_->add_route(Route{"POST", "/hosted/auth/device/token", {std::move(reply)}});
  }
  std::string page() { return server_->origin() + "/link?code=ABCD-2345"; }
  std::string address_override;
  velkor_test::ClosedLoopbackPort closed_;
};

TEST_P(DeviceLinkFailures, AnswersTheSentence) {
  GetParam().setup(*this);
  auto result = run(address_override.empty() ? server_->origin() : address_override);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), GetParam().answer);
  EXPECT_FALSE(store_->stored(target()));
}

std::string padded(std::string json, std::size_t size) {
  json.resize(size, ' ');
  return json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceLinkFailures,
    testing::Values(
        FailureCase{"address_refused",
                    [](DeviceLinkFailures& fixture) { fixture.address_override = "http://10.0.0.1/"; },
                    kAddressRefused},
        FailureCase{"company_unreachable",
                    [](DeviceLinkFailures& fixture) {
                      fixture.address_override =
                          "http://127.0.0.1:" + std::to_string(fixture.closed_.port()) + "/";
                    },
                    kCompanyUnreachable},
        FailureCase{"start_refused",
                    [](DeviceLinkFailures& fixture) {
                      fixture.server_->add_route(
                          Route{"POST", "/hosted/auth/device/start", {Reply::json(403, "{}")}});
                    },
                    kLinkRefused},
        FailureCase{"start_redirected",
                    [](DeviceLinkFailures& fixture) {
                      fixture.server_->add_route(
                          Route{"POST", "/hosted/auth/device/start", {Reply::redirect(302, "/elsewhere")}});
                    },
                    kLinkRefused},
        FailureCase{"start_malformed",
                    [](DeviceLinkFailures& fixture) { fixture.start_reply(R"({"device_code":"dc"})"); },
                    kReplyInvalid},
        FailureCase{"start_over_16384_bytes",
                    [](DeviceLinkFailures& fixture) {
                      fixture.start_reply(padded(fixture.started_json("ABCD-2345", fixture.page()), 16'385));
                    },
                    kReplyInvalid},
        // No announced length: the reader stops once the crossing chunk arrives.
        FailureCase{"start_chunked_over_16384_bytes",
                    [](DeviceLinkFailures& fixture) {
                      Reply reply =
                          Reply::json(200, padded(fixture.started_json("ABCD-2345", fixture.page()), 16'385));
                      reply.mode = fake_company::BodyMode::chunked;
                      fixture.server_->add_route(Route{"POST", "/hosted/auth/device/start", {reply}});
                    },
                    kReplyInvalid},
        FailureCase{"start_breaks_off",
                    [](DeviceLinkFailures& fixture) {
                      Reply reply = Reply::json(200, fixture.started_json("ABCD-2345", fixture.page()));
                      reply.mode = fake_company::BodyMode::truncated;
                      fixture.server_->add_route(Route{"POST", "/hosted/auth/device/start", {reply}});
                    },
                    kReplyInvalid},
        FailureCase{"link_on_another_host",
                    [](DeviceLinkFailures& fixture) {
                      fixture.start_reply(
                          fixture.started_json("ABCD-2345", "http://localhost:1/link?code=ABCD-2345"));
                    },
                    kLinkAddressInvalid},
        FailureCase{"lower_case_user_code",
                    [](DeviceLinkFailures& fixture) {
                      fixture.start_reply(fixture.started_json(
                          "abcd-2345", fixture.server_->origin() + "/link?code=abcd-2345"));
                    },
                    kLinkAddressInvalid},
        FailureCase{"browser_fails", [](DeviceLinkFailures& fixture) { fixture.browser_.set_exit_status(3); },
                    kBrowserNotOpened},
        FailureCase{"token_expired",
                    [](DeviceLinkFailures& fixture) { fixture.token_reply(Reply::json(410, "{}")); },
                    kLinkExpired},
        FailureCase{"token_over_16384_bytes",
                    [](DeviceLinkFailures& fixture) {
                      fixture.token_reply(Reply::json(200, padded(R"({"status":"pending"})", 16'385)));
                    },
                    kReplyInvalid},
        FailureCase{
            "token_malformed",
            [](DeviceLinkFailures& fixture) { fixture.token_reply(Reply::json(200, R"({"status":7})")); },
            kReplyInvalid},
        FailureCase{"linked_without_token",
                    [](DeviceLinkFailures& fixture) {
                      fixture.token_reply(Reply::json(200, R"({"status":"linked"})"));
                    },
                    kReplyInvalid},
        FailureCase{"token_without_prefix",
                    [](DeviceLinkFailures& fixture) {
                      fixture.token_reply(
                          Reply::json(200, R"({"status":"linked","access_token":"abcdefghijkl"})"));
                    },
                    kReplyInvalid},
        FailureCase{"prefixed_token_with_space",
                    [](DeviceLinkFailures& fixture) {
                      fixture.token_reply(
                          Reply::json(200, R"({"status":"linked","access_token":"vd_abc defgh"})"));
                    },
                    kAccessKeyRefused},
        FailureCase{
            "save_fails",
            [](DeviceLinkFailures& fixture) { fixture.store_->fail(FakeCredentialStore::Operation::write); },
            kAccessNotSaved}),
    velkor_test::case_name(&FailureCase::name));

TEST_F(DeviceLink, RepliesOfExactly16384BytesAreRead) {
  start_reply(padded(started_json("WXYZ-2345", server_->origin() + "/link?code=WXYZ-2345"), 16'384));
  server_->add_route(
      Route{"POST",
            "/hosted/auth/device/token",
            {Reply::json(200, padded(R"({"status":"linked","access_token":"vd_0123456789"})", 16'384))}});
  auto result = run();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(store_->stored(target()), "vd_0123456789");
}

}  // namespace
}  // namespace velkor_tarvo::connection

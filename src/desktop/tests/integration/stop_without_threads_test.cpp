// A stop decided once no new thread can start, through the relay client itself to the company played on
// loopback https under a host name of its own (looked up in the private network's hosts file, not
// "localhost", which the HTTP layer answers without a lookup), every name lookup a fresh one: the
// company hears the stop once per session, and the thread that decided it is not held by the post.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "bridge_fixture.hpp"
#include "case_name.hpp"
#include "child_faults.hpp"
#include "company_stops.hpp"
#include "eventually.hpp"
#include "fake_company/server.hpp"
#include "log_capture.hpp"
#include "loopback_company.hpp"
#include "refuse_new_threads.hpp"

namespace velkor_tarvo::desktop {
namespace {

using fake_company::relay_route;
using fake_company::Reply;
using testing::to_json;

constexpr const char* kCompanyHost = "company.test";
constexpr const char* kCompany = "https://company.test";

std::string body(const Json& value) {
  return support::json::write_compact(value);
}

// A reply after which the company closes the connection: the next request needs a new one, and so a
// name lookup.
Reply closing(Reply reply) {
  reply.headers.push_back({"Connection", "close"});
  return reply;
}

class StopWithoutThreads : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    if (!server_.start(scratch_, {}, velkor_test::LoopbackNetwork{.hosts = {kCompanyHost}})) {
      return;
    }
    BridgeFixture::SetUp();
    consent_.origin = kCompany;
    pair_.origin = kCompany;
  }

  void TearDown() override {
    if (server_) {
      BridgeFixture::TearDown();
      server_->stop();
    }
  }

  // The relay client itself, which keeps no name it looked up.
  void make_bridge_over_https() {
    auto given = options();
    given.transport = nullptr;
    given.client_options.name_cache_lifetime = std::chrono::seconds(0);
    make_bridge(std::move(given));
  }

  // The company's answers up to the consent; its polls as given.
  void serve(std::vector<Reply> polls) {
    server_->add_route(relay_route("pair", {closing(Reply::json(200, body(to_json(pair_))))}));
    server_->add_route(relay_route("consent", {Reply::json(200, body(to_json(consent_)))}));
    server_->add_route(relay_route("poll", std::move(polls)));
    server_->add_route(relay_route("authority", {Reply::json(200, body(fresh_reply()))}));
    server_->add_route(relay_route("stop", {Reply::json(200, R"({"stopped":true})")}));
  }

  std::string console_address(std::string_view what) const {
    return std::string(kCompany) + "/__velkor-window__/" + std::string(what) + "/" + testing::kToken;
  }

  // Pairs through the console's pairing link; false, with the reason in `fault`, when it could not.
  bool pair_with_company(velkor_test::ChildFaults& fault) {
    const std::string link = console_address("desktop-pair") + "/" + std::string(48, 'C') + "/QWNtZQ/wk-" +
                             testing::hex32('2') + "/ss-" + testing::hex32('3');
    if (!bridge_->handle_desktop_navigation(link, std::string(kCompany) + "/", testing::kToken) ||
        !wait([&] { return surface_->open.load() && !surface_->opening.load(); })) {
      fault("the consent page did not open");
      return false;
    }
    auto paired = bridge_->desktop_pair_pending(consent_caller(), presentation());
    if (!paired) {
      fault("the pairing failed: " + paired.error());
      return false;
    }
    return true;
  }

  bool run_bridge(velkor_test::ChildFaults& fault) {
    if (!pair_with_company(fault)) {
      return false;
    }
    if (auto granted = grant(); !granted) {
      fault("the consent failed: " + granted.error());
      return false;
    }
    if (!wait([&] { return !server_->requests_to("/hosted/desktop/poll").empty(); })) {
      fault("the bridge never polled");
      return false;
    }
    return true;
  }

  std::size_t stops_for_the_session() const { return velkor_test::stops_heard(*server_, consent_.session); }

  Pair pair_ = testing::sample_pair();
  velkor_test::TempDir scratch_{"stop-threads"};
  velkor_test::LoopbackCompany server_;
};

// Who decides the stop, once threads are refused.
enum class Decider { page_without_bridge, page_with_bridge, console_link, company };

struct DeciderRow {
  std::string name;
  Decider decider;
};

void PrintTo(const DeciderRow& row, std::ostream* os) {
  *os << row.name;
}

class StopDecidedWithoutThreads : public StopWithoutThreads,
                                  public ::testing::WithParamInterface<DeciderRow> {};

TEST_P(StopDecidedWithoutThreads, TheCompanyHearsTheStopOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    // The poll is held until the company is told to stop the bridge (or the test ends).
    auto order_stop = std::make_shared<std::atomic<bool>>(false);
    Reply held = Reply::json(200, R"({"request":null,"stopped":false})");
    held.held_until = [order_stop] { return order_stop->load(); };
    if (row.decider == Decider::company) {
      held.body = R"({"request":null,"stopped":true})";
      held = closing(held);
    }
    serve({held});
    make_bridge_over_https();
    const bool ready =
        row.decider == Decider::page_without_bridge ? pair_with_company(fault) : run_bridge(fault);
    if (!ready) {
      fault.exit();
    }
    if (!velkor_test::refuse_new_threads()) {
      fault("new threads could not be refused");
      fault.exit();
    }
    switch (row.decider) {
      case Decider::page_without_bridge:
      case Decider::page_with_bridge:
        if (!bridge_->desktop_stop(consent_caller(), presentation())) {
          fault("the stop was refused");
        }
        break;
      case Decider::console_link:
        if (!bridge_->handle_desktop_navigation(console_address("desktop-stop"), std::string(kCompany) + "/",
                                                testing::kToken)) {
          fault("the stop link was not taken");
        }
        break;
      case Decider::company:
        order_stop->store(true);
        break;
    }
    if (!wait([&] { return stops_for_the_session() >= 1; }, std::chrono::seconds(30))) {
      fault("the company never heard the stop");
    }
    if (row.decider != Decider::page_without_bridge && !wait([&] { return !bridge_installed(); })) {
      fault("the bridge did not end");
    }
    order_stop->store(true);
    runtime_->shutdown();
    if (const auto heard = stops_for_the_session(); heard != 1) {
      fault("the company heard " + std::to_string(heard) + " stops for the session");
    }
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopDecidedWithoutThreads,
    ::testing::Values(DeciderRow{"the consent page's stop of a pairing", Decider::page_without_bridge},
                      DeciderRow{"the consent page's stop of a running bridge", Decider::page_with_bridge},
                      DeciderRow{"the console's stop link of a running bridge", Decider::console_link},
                      DeciderRow{"the company's stop of a running bridge", Decider::company}),
    velkor_test::case_name(&DeciderRow::name));

// Every worker of the app's runtime busy (the folder loop runs there) and no new thread to be had when
// the person grants: the grant is refused and the consent withdrawn, or the bridge serves it with a
// poll; either way the person's stop (or the console's) reaches the company by some road.
enum class BusyStop { page, console_link };

struct BusyRow {
  std::string name;
  BusyStop stop;
};

void PrintTo(const BusyRow& row, std::ostream* os) {
  *os << row.name;
}

class GrantWithBusyWorkers : public StopWithoutThreads, public ::testing::WithParamInterface<BusyRow> {};

TEST_P(GrantWithBusyWorkers, IsRefusedOrServedAndTheStopIsHeard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& row = GetParam();
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    constexpr std::size_t kWorkers = 2;
    runtime_ = std::make_shared<support::runtime::Runtime>(support::runtime::RuntimeOptions{.max_workers = kWorkers});
    serve({Reply::json(200, R"({"request":null,"stopped":false})")});
    make_bridge_over_https();
    if (!pair_with_company(fault)) {
      fault.exit();
    }
    // Work that holds every worker until the runtime ends.
    auto busy = std::make_shared<std::atomic<std::size_t>>(0);
    for (std::size_t i = 0; i < kWorkers; ++i) {
      (void)runtime_->spawn([busy](std::stop_token stop) {
        busy->fetch_add(1);
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
      });
    }
    if (!wait([&] { return busy->load() == kWorkers; }) || !velkor_test::refuse_new_threads()) {
      fault("the workers were not all busy, or new threads could not be refused");
      fault.exit();
    }
    const auto granted = grant();
    if (granted) {
      if (!wait([&] { return !server_->requests_to("/hosted/desktop/poll").empty(); }, std::chrono::seconds(15))) {
        fault("the consent was answered as granted, and no poll reached the company");
      }
    } else {
      if (bridge_installed()) {
        fault("a refused consent left its bridge installed");
      }
      if (!wait([&] { return stops_for_the_session() >= 1; }, std::chrono::seconds(30))) {
        fault("the refused consent was not withdrawn");
      }
    }
    const auto before = stops_for_the_session();
    switch (row.stop) {
      case BusyStop::page:
        if (!bridge_->desktop_stop(consent_caller(), presentation())) {
          fault("the stop was refused");
        }
        break;
      case BusyStop::console_link:
        if (!bridge_->handle_desktop_navigation(console_address("desktop-stop"), std::string(kCompany) + "/",
                                                testing::kToken)) {
          fault("the stop link was not taken");
        }
        break;
    }
    // A refused grant was withdrawn already: the later stop need not be posted again.
    if (granted && !wait([&] { return stops_for_the_session() > before; }, std::chrono::seconds(30))) {
      fault("the company never heard the stop");
    }
    if (!wait([&] { return !bridge_installed(); })) {
      fault("the bridge did not end");
    }
    runtime_->shutdown();
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Table, GrantWithBusyWorkers,
                         ::testing::Values(BusyRow{"the consent page's stop", BusyStop::page},
                                           BusyRow{"the console's stop link", BusyStop::console_link}),
                         velkor_test::case_name(&BusyRow::name));

// The company takes every stop and answers none until the page's stop has returned: the page's thread
// made no post of its own to wait on, and the session is stopped once.
TEST_F(StopWithoutThreads, ThePageStopReturnsWhileTheCompanyHoldsTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    auto returned = std::make_shared<std::atomic<bool>>(false);
    Reply held_poll = Reply::json(200, R"({"request":null,"stopped":false})");
    held_poll.held_until = [returned] { return returned->load(); };
    serve({held_poll});
    Reply held_stop = Reply::json(200, R"({"stopped":true})");
    held_stop.held_until = [returned] { return returned->load(); };
    server_->add_route(relay_route("stop", {held_stop}));
    make_bridge_over_https();
    if (!run_bridge(fault) || !velkor_test::refuse_new_threads()) {
      fault("the bridge did not run, or new threads could not be refused");
      fault.exit();
    }
    const auto before = std::chrono::steady_clock::now();
    const auto stopped = bridge_->desktop_stop(consent_caller(), presentation());
    const auto held_for =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    const auto posted_by_then = server_->requests_to(velkor_test::kStopPath).size();
    returned->store(true);
    std::fprintf(stderr,
                 "desktop_stop held the page's thread %lld ms; %zu stop posts had reached the company\n",
                 static_cast<long long>(held_for.count()), posted_by_then);
    if (!stopped) {
      fault("the stop was refused");
    }
    if (posted_by_then > 1) {
      fault("the page's thread made more than one post before it returned");
    }
    if (!wait([&] { return stops_for_the_session() >= 1; }, std::chrono::seconds(30)) ||
        !wait([&] { return !bridge_installed(); })) {
      fault("the company never heard the stop, or the bridge did not end");
    }
    runtime_->shutdown();
    if (const auto heard = stops_for_the_session(); heard != 1) {
      fault("the company took " + std::to_string(heard) + " stop posts for the session");
    }
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

// A stop the company does not answer is told in the log, without the pairing's token, and sent again
// until it is heard; no thread starts meanwhile.
TEST_F(StopWithoutThreads, AStopWithoutAnAnswerIsLoggedAndSentAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [&] {
    velkor_test::ChildFaults fault;
    serve({Reply::json(200, R"({"request":null,"stopped":false})")});
    server_->add_route(
        relay_route("stop", {closing(Reply::json(503, "{}")), Reply::json(200, R"({"stopped":true})")}));
    make_bridge_over_https();
    const velkor_test::LogCapture log;
    if (!pair_with_company(fault) || !velkor_test::refuse_new_threads()) {
      fault("the pairing failed, or new threads could not be refused");
      fault.exit();
    }
    if (!bridge_->desktop_stop(consent_caller(), presentation())) {
      fault("the stop was refused");
    }
    if (!wait([&] { return stops_for_the_session() >= 2; }, std::chrono::seconds(30))) {
      fault("the unanswered stop was not sent again");
    }
    if (log.text().find("did not answer a stop") == std::string::npos) {
      fault("the unanswered stop was not logged: " + log.text());
    }
    if (log.text().find(pair_.device_token) != std::string::npos) {
      fault("the log holds the pairing's token");
    }
    runtime_->shutdown();
    if (const auto heard = stops_for_the_session(); heard != 2) {
      fault("the stop was sent " + std::to_string(heard) + " times, not once more after its failure");
    }
    fault.exit();
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velkor_tarvo::desktop

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "native/texts.hpp"
#include "support/json.hpp"
#include "workspace/notification_state.hpp"
#include "workspace/texts.hpp"
#include "workspace_fixture.hpp"

namespace velkor_tarvo::workspace {
namespace {

using fake_company::Reply;
using fake_company::Route;
using support::json::Value;

const std::string kWorker = "wk-" + std::string(32, 'a');
const std::string kSession = "ss-" + std::string(32, 'b');
const std::string kCompany = "co-1";

std::string task(char c) {
  return "tk-" + std::string(32, c);
}

DeliveryRef reference(char c = 'c') {
  return DeliveryRef{kWorker, kSession, task(c)};
}

// A platform that shows notices, granting or refusing them as told and recording what it showed.
class ShowingPlatform final : public NoticePlatform {
 public:
  bool supported() const override { return true; }
  std::optional<NotificationPermission> permission(bool) override { return answer; }
  void show(const WorkspaceNotice& notice, std::shared_ptr<native::NoticeSender> reply) override {
    {
      std::lock_guard lock(mutex);
      shown.push_back(notice.tag);
    }
    reply->offer(services::Answer<void>());
  }
  std::vector<std::string> tags() {
    std::lock_guard lock(mutex);
    return shown;
  }

  std::optional<NotificationPermission> answer = NotificationPermission::authorized;
  std::mutex mutex;
  std::vector<std::string> shown;
};

class NoticesFlowTest : public WorkspaceFixture {
 protected:
  WorkspaceOptions options() override {
    auto options = WorkspaceFixture::options();
    if (showing_) {
      options.notices = platform_;
    }
    options.clock = [this] { return std::chrono::steady_clock::time_point(now_.load()); };
    return options;
  }

  // The company's records of a finished task of the worker.
  void company_confirms(char task_char, std::string company_of_me = kCompany) {
    server_->add_route(Route{
        "GET",
        "/hosted/me",
        {Reply::json(
            200, Value{{"role", "worker"}, {"subject_id", kWorker}, {"company_id", company_of_me}}.dump())}});
    server_->add_route(Route{"GET",
                             "/hosted/sessions/" + kSession,
                             {Reply::json(200, Value{{"company_id", kCompany},
                                                     {"session", {{"id", kSession}, {"worker_id", kWorker}}}}
                                                   .dump())}});
    const Value identity{{"company_id", kCompany},
                         {"worker_id", kWorker},
                         {"session_id", kSession},
                         {"task_id", task(task_char)},
                         {"runtime_id", nullptr}};
    const Value record{{"id", task(task_char)}, {"worker_id", kWorker}, {"session_id", kSession},
                       {"runtime_id", nullptr}, {"state", "completed"}, {"result", "listo"}};
    server_->add_route(
        Route{"GET",
              "/hosted/task-page",
              {Reply::json(200, Value{{"items", {{{"identity", identity}, {"task", record}}}}}.dump())}});
  }

  void subscribe(std::uint64_t generation, std::chrono::steady_clock::time_point created) {
    store_notification_subscription(*notifications_,
                                    NotificationKey{std::string(kNonce), kWorker, kCompany, nullptr,
                                                    generation, notifications_->generation.load()},
                                    created);
  }

  // The reply's JSON text.
  services::Answer<std::string> notify(DeliveryRef ref, std::string nonce = std::string(kNonce),
                                       std::string language = "es") {
    auto answer = while_serving_main([&] {
      return service_->workspace_notify(caller(), std::move(nonce), std::move(ref), std::move(language), {});
    });
    if (!answer) {
      return std::unexpected(std::move(answer.error()));
    }
    return std::move(answer->text);
  }

  std::size_t queued() {
    auto record = notifications_->record.lock();
    return record && (*record)->has_value() ? (**record)->history.notices.size() : 0;
  }

  std::atomic<std::chrono::steady_clock::duration> now_{std::chrono::hours(1)};
  bool showing_ = false;
  std::shared_ptr<ShowingPlatform> platform_ = std::make_shared<ShowingPlatform>();
};

TEST_F(NoticesFlowTest, OnLinuxTheSettingsAreUnsupportedAndNoticesIgnoredWithoutAskingTheCompany) {
  const auto review = platform::PageChannel::parse("__CHANNEL__:4").value();
  const auto settings = [&](std::string nonce, std::string worker, std::optional<bool> enabled,
                            std::string_view from = "notch") {
    return text(service_->workspace_notifications(caller(from), std::move(nonce), std::move(worker), enabled,
                                                  review, {}));
  };
  EXPECT_EQ(settings(std::string(kNonce), kWorker, true), "error: " + std::string(kConnectCompanyFirst));
  open_console(false);
  EXPECT_EQ(settings(std::string(kNonce), kWorker, true), "error: " + std::string(kConnectionCancelled));
  open_console();
  EXPECT_EQ(settings(std::string(kNonce), kWorker, true, "main"),
            "error: " + std::string(kOpenIncludedSpace));
  EXPECT_EQ(settings("other", kWorker, true), "error: " + std::string(kConnectionCancelled));
  for (const auto& worker : {kWorker, std::string(), std::string("WK-x")}) {
    for (const auto enabled :
         {std::optional<bool>(true), std::optional<bool>(false), std::optional<bool>()}) {
      EXPECT_EQ(settings(std::string(kNonce), worker, enabled),
                R"({"supported":false,"enabled":false,"authorization":"unavailable"})");
    }
  }
  const auto generation = notifications_->generation.load();

  EXPECT_EQ(notify(reference()).value(), R"("ignored")");
  EXPECT_EQ(notify(DeliveryRef{kWorker, kSession, "tk-X"}, "other").error(), kConnectionCancelled);
  for (const auto& language : {"ES", "es-ES", "", "fr"}) {
    EXPECT_EQ(notify(reference(), std::string(kNonce), language).error(), kNoticeReferenceInvalid)
        << language;
  }
  EXPECT_EQ(notify(DeliveryRef{kWorker, kSession, "tk-" + std::string(31, 'c') + "C"}).error(),
            kNoticeReferenceInvalid);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(notifications_->generation.load(), generation);
}

TEST_F(NoticesFlowTest, AHeldSubscriptionOnLinuxIsDroppedForWantOfPermission) {
  const auto generation = open_console();
  subscribe(generation, std::chrono::steady_clock::now());
  EXPECT_EQ(notify(reference()).error(), kNoticesNotAuthorized);
  EXPECT_FALSE(has_notification_subscription(*notifications_, generation, kWorker));
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(NoticesFlowTest, AConfirmedNoticeIsQueuedAndShownOnceUnderItsSubscription) {
  showing_ = true;
  service_ = std::make_unique<WorkspaceService>(options());
  const auto generation = open_console();
  subscribe(generation, std::chrono::steady_clock::time_point(now_.load()));
  company_confirms('c');

  auto first = notify(reference('c'));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, R"("submitted")");
  ASSERT_EQ(platform_->tags().size(), 1u);
  EXPECT_EQ(platform_->tags()[0].size(), 46u);
  EXPECT_TRUE(platform_->tags()[0].starts_with("velkor-notice-"));
  EXPECT_EQ(queued(), 1u);
  const auto lookups = server_->requests();
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_EQ(lookups[0].target, "/hosted/me");
  EXPECT_EQ(lookups[1].target, "/hosted/sessions/" + kSession);
  EXPECT_EQ(lookups[2].target,
            "/hosted/task-page?task_id=" + task('c') + "&session_id=" + kSession + "&limit=1");
  EXPECT_EQ(lookups[2].header("authorization"), "Bearer " + std::string(kKey));

  // The same task again, and another within 10 s: not admitted, nothing asked.
  now_ = now_.load() + std::chrono::milliseconds(9'999);
  EXPECT_EQ(notify(reference('c')).value(), R"("ignored")");
  EXPECT_EQ(notify(reference('d')).value(), R"("ignored")");
  EXPECT_EQ(server_->requests().size(), 3u);

  // 10 s after the admitted one another task passes; the same task never again.
  now_ = now_.load() + std::chrono::milliseconds(1);
  company_confirms('d');
  EXPECT_EQ(notify(reference('d')).value(), R"("submitted")");
  now_ = now_.load() + std::chrono::minutes(5);
  EXPECT_EQ(notify(reference('c')).value(), R"("ignored")");
  EXPECT_EQ(platform_->tags().size(), 2u);
  EXPECT_EQ(queued(), 2u);
}

TEST_F(NoticesFlowTest, ACompanyThatChangedOrAConnectionThatEndedStopsTheNotice) {
  showing_ = true;
  service_ = std::make_unique<WorkspaceService>(options());
  const auto generation = open_console();
  subscribe(generation, std::chrono::steady_clock::time_point(now_.load()));
  company_confirms('c', "co-2");
  EXPECT_EQ(notify(reference('c')).error(), kConnectionCancelled);
  EXPECT_EQ(queued(), 0u);

  // Held at the company while the connection is cancelled.
  const auto next = open_console();
  subscribe(next, std::chrono::steady_clock::time_point(now_.load()));
  Reply held = Reply::json(200, "{}");
  held.delay = std::chrono::milliseconds(300);
  server_->add_route(Route{"GET", "/hosted/me", {held}});
  std::promise<void> arrived;
  std::once_flag once;
  server_->on_request(
      [&](const fake_company::RecordedRequest&) { std::call_once(once, [&] { arrived.set_value(); }); });
  auto pending = std::async(std::launch::async, [&] {
    return service_->workspace_notify(caller(), std::string(kNonce), reference('e'), "en", {});
  });
  arrived.get_future().wait();
  cancel_connection();
  EXPECT_EQ(pending.get().error(), kConnectionCancelled);
  EXPECT_TRUE(platform_->tags().empty());
}

TEST_F(NoticesFlowTest, WhereNoticesExistTheSettingsSubscribeTheVerifiedWorker) {
  showing_ = true;
  service_ = std::make_unique<WorkspaceService>(options());
  const auto generation = open_console();
  company_confirms('c');
  const auto review = platform::PageChannel::parse("__CHANNEL__:4").value();
  const auto settings = [&](std::string worker, std::optional<bool> enabled) {
    return text(service_->workspace_notifications(caller(), std::string(kNonce), std::move(worker), enabled,
                                                  review, {}));
  };
  EXPECT_EQ(settings(kWorker, false), R"({"supported":true,"enabled":false,"authorization":"authorized"})");
  EXPECT_FALSE(has_notification_subscription(*notifications_, generation, kWorker));
  EXPECT_EQ(settings(kWorker, true), R"({"supported":true,"enabled":true,"authorization":"authorized"})");
  auto key = notification_subscription_if_current(*notifications_, generation, kWorker);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->company_id, kCompany);
  EXPECT_EQ(key->nonce, kNonce);
  ASSERT_NE(key->review, nullptr);
  EXPECT_EQ(key->review->channel.id(), 4u);

  // Another worker than "/hosted/me" names, and a permission taken back, which drops the subscription.
  EXPECT_EQ(settings("wk-" + std::string(32, 'f'), true), "error: " + std::string(kConnectWorkerSpace));
  platform_->answer = NotificationPermission::denied;
  EXPECT_EQ(settings(kWorker, true), R"({"supported":true,"enabled":false,"authorization":"denied"})");
  EXPECT_FALSE(has_notification_subscription(*notifications_, generation, kWorker));
  platform_->answer = std::nullopt;
  EXPECT_EQ(settings(kWorker, true), "error: " + std::string(kPermissionNotQueried));
}

// The main-thread step and its guarded delivery, without the company.
class NoticeDeliveryTest : public WorkspaceFixture {
 protected:
  void SetUp() override {
    WorkspaceFixture::SetUp();
    generation_ = connection_->begin_connection();
    store_notification_subscription(*notifications_,
                                    NotificationKey{"n", kWorker, kCompany, nullptr, generation_, 0},
                                    std::chrono::steady_clock::now());
  }

  // Runs the step for a notice of `key` and answers what came back on the notice's channel.
  services::Answer<void> present(NotificationKey key, std::shared_ptr<NoticePlatform> platform) {
    auto channel = std::make_shared<support::runtime::Channel<native::NoticeOutcome>>(1);
    show_notice_on_main(
        NoticeStates{connection_, notifications_, std::move(platform)},
        WorkspaceNotice{std::move(key), reference(), make_notice_tag(), "es", NoticeOutcome::completed,
                        std::make_shared<native::NoticeSender>(channel)});
    return native::await_notice_outcome(*channel, velkor_test::scaled(velkor_test::kPatience));
  }

  std::size_t queued() {
    auto record = notifications_->record.lock();
    return record && (*record)->has_value() ? (**record)->history.notices.size() : 0;
  }

  NotificationKey key() const { return NotificationKey{"n", kWorker, kCompany, nullptr, generation_, 0}; }

  std::uint64_t generation_ = 0;
};

TEST_F(NoticeDeliveryTest, OnLinuxTheNoticeIsRecordedAndAnsweredUnavailable) {
  EXPECT_EQ(present(key(), system_notice_platform()).error(), kNotificationsUnavailable);
  EXPECT_EQ(queued(), 1u);
}

TEST_F(NoticeDeliveryTest, AStaleNoticeIsAnsweredCancelledAndNotRecorded) {
  auto platform = system_notice_platform();
  auto other = key();
  other.nonce = "m";
  EXPECT_EQ(present(other, platform).error(), kConnectionCancelled);
  // A subscription replaced on the way (a later notification generation).
  auto later = key();
  later.generation = 1;
  EXPECT_EQ(present(later, platform).error(), kConnectionCancelled);
  // The connection no longer live.
  ASSERT_TRUE(connection_->end_connection_if_current(generation_).done);
  EXPECT_EQ(present(key(), platform).error(), kConnectionCancelled);
  EXPECT_EQ(queued(), 0u);

  // With the connection live again, a key that is current but whose record is replaced under the
  // ConnectionState lock: the guarded step finds the stored subscription no longer its own.
  generation_ = connection_->begin_connection();
  store_notification_subscription(*notifications_, key(), std::chrono::steady_clock::now());
  auto record =
      deliver_notice_if_live(NoticeStates{connection_, notifications_, platform}, generation_,
                             NotificationKey{"x", kWorker, kCompany, nullptr, generation_, 0},
                             WorkspaceNotice{key(), reference(), "t", "es", NoticeOutcome::failed, nullptr});
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->error(), kConnectionCancelled);
  EXPECT_FALSE(
      deliver_notice_if_live(NoticeStates{connection_, notifications_, platform}, generation_ + 1, key(),
                             WorkspaceNotice{key(), reference(), "t", "es", NoticeOutcome::failed, nullptr})
          .has_value());
  EXPECT_EQ(queued(), 0u);
}

TEST_F(NoticeDeliveryTest, AnUnusableNotificationLockIsReportedAndKeysGoStale) {
  const auto before = key();
  EXPECT_TRUE(is_current_notification(*notifications_, before));
  // Dropping another connection's subscription leaves this one but makes its keys stale.
  drop_notification_subscription(*notifications_, generation_ + 7);
  EXPECT_TRUE(has_notification_subscription(*notifications_, generation_, kWorker));
  EXPECT_FALSE(is_current_notification(*notifications_, before));

  auto fresh = key();
  fresh.generation = notifications_->generation.load();
  store_notification_subscription(*notifications_, fresh, std::chrono::steady_clock::now());
  notifications_->record.poison_for_test();
  auto answer = deliver_notice_if_live(
      NoticeStates{connection_, notifications_, system_notice_platform()}, generation_, fresh,
      WorkspaceNotice{fresh, reference(), "t", "es", NoticeOutcome::failed, nullptr});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error(), native::kNoticeNotPrepared);
  // The step itself finds no current key behind an unusable lock.
  EXPECT_EQ(present(fresh, system_notice_platform()).error(), kConnectionCancelled);
  const auto advanced = notifications_->generation.load();
  clear_notification_state(*notifications_);
  EXPECT_EQ(notifications_->generation.load(), advanced + 1);
}

TEST(NotificationStateTest, ClearingAnEmptyStateStillAdvancesTheGeneration) {
  NotificationState state;
  EXPECT_EQ(state.generation.load(), 0u);
  clear_notification_state(state);
  EXPECT_EQ(state.generation.load(), 1u);
  EXPECT_FALSE(notification_subscription_if_current(state, 0, kWorker).has_value());
}

}  // namespace
}  // namespace velkor_tarvo::workspace

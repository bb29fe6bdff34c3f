#include "workspace/notices.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velkor_tarvo::workspace {
namespace {

using support::json::Value;

const std::string kHex(32, 'a');
const DeliveryRef kRef{"wk-" + kHex, "ss-" + kHex, "tk-" + kHex};

Value me() {
  return Value{{"role", "worker"}, {"subject_id", kRef.worker_id}, {"company_id", "co-1"}};
}
Value session() {
  return Value{{"company_id", "co-1"}, {"session", {{"id", kRef.session_id}, {"worker_id", kRef.worker_id}}}};
}
Value page(Value task_changes = Value::object(), Value identity_changes = Value::object()) {
  Value identity{{"company_id", "co-1"},
                 {"worker_id", kRef.worker_id},
                 {"session_id", kRef.session_id},
                 {"task_id", kRef.task_id},
                 {"runtime_id", "rt-1"}};
  Value task{{"id", kRef.task_id},   {"worker_id", kRef.worker_id}, {"session_id", kRef.session_id},
             {"runtime_id", "rt-1"}, {"state", "completed"},        {"result", "Hecho."}};
  // Assigned one by one: a null stays a present null.
  for (const auto& [key, value] : identity_changes.items()) {
    identity[key] = value;
  }
  for (const auto& [key, value] : task_changes.items()) {
    task[key] = value;
  }
  return Value{{"items", Value::array({Value{{"identity", identity}, {"task", task}}})}};
}

TEST(NotificationReplies, AreTheExactJson) {
  EXPECT_EQ(serialize_notification_settings(kPlatformNotificationSettings),
            R"({"supported":false,"enabled":false,"authorization":"unavailable"})");
  EXPECT_EQ(serialize_notification_settings({true, true, NotificationPermission::not_determined}),
            R"({"supported":true,"enabled":true,"authorization":"not_determined"})");
  EXPECT_EQ(serialize_notify_result(NotifyResult::ignored), "\"ignored\"");
  EXPECT_EQ(serialize_notify_result(NotifyResult::submitted), "\"submitted\"");
}

TEST(DeliveryIds, AreThePrefixAnd32LowercaseHexDigits) {
  EXPECT_TRUE(is_delivery_id("wk-" + kHex, "wk-"));
  EXPECT_FALSE(is_delivery_id("wk-" + kHex, "ss-"));
  EXPECT_FALSE(is_delivery_id("wk-" + std::string(31, 'a') + "A", "wk-"));
  EXPECT_FALSE(is_delivery_id("wk-" + std::string(31, 'a'), "wk-"));
  EXPECT_FALSE(is_delivery_id("wk-" + std::string(31, 'a') + "g", "wk-"));
}

TEST(WorkerIdentity, NamesTheWorkerAndAUsableCompany) {
  EXPECT_EQ(verify_worker_identity(me(), kRef.worker_id).value(), "co-1");
  auto other = me();
  other["role"] = "admin";
  EXPECT_EQ(verify_worker_identity(other, kRef.worker_id).error(), kConnectWorkerSpace);
  other = me();
  other.erase("subject_id");
  EXPECT_EQ(verify_worker_identity(other, kRef.worker_id).error(), kConnectWorkerSpace);
  other = me();
  other["company_id"] = std::string(121, 'c');
  EXPECT_EQ(verify_worker_identity(other, kRef.worker_id).error(), kCompanyUnverified);
  other["company_id"] = 7;
  EXPECT_EQ(verify_worker_identity(other, kRef.worker_id).error(), kCompanyUnverified);
}

TEST(ConfirmDelivery, NeedsTheCompanysRecordsToAgree) {
  EXPECT_EQ(confirm_delivery(kRef, me(), session(), page()).value(), NoticeOutcome::completed);
  EXPECT_EQ(confirm_delivery(kRef, me(), session(), page({{"state", "failed"}, {"result", nullptr}})).value(),
            NoticeOutcome::failed);
  EXPECT_EQ(
      confirm_delivery(kRef, me(), session(), page({{"runtime_id", nullptr}}, {{"runtime_id", nullptr}}))
          .value(),
      NoticeOutcome::completed);

  std::string long_result;
  for (std::size_t i = 0; i < kTaskResultMaxChars; ++i) {
    long_result += "\xC3\xA9";  // one character, two bytes
  }
  EXPECT_TRUE(confirm_delivery(kRef, me(), session(), page({{"result", long_result}})));

  Value two = page();
  two["items"].push_back(two["items"][0]);
  Value no_runtime = page();
  no_runtime["items"][0]["task"].erase("runtime_id");
  Value other_company = session();
  other_company["company_id"] = "co-2";
  const std::vector<std::pair<const char*, std::expected<NoticeOutcome, std::string>>> gone = {
      {"blank result", confirm_delivery(kRef, me(), session(), page({{"result", " \n\t\u00a0"}}))},
      {"long result", confirm_delivery(kRef, me(), session(), page({{"result", long_result + "x"}}))},
      {"other state", confirm_delivery(kRef, me(), session(), page({{"state", "running"}}))},
      {"two items", confirm_delivery(kRef, me(), session(), two)},
      {"runtime missing", confirm_delivery(kRef, me(), session(), no_runtime)},
      {"runtime 1 against \"1\"",
       confirm_delivery(kRef, me(), session(), page({{"runtime_id", 1}}, {{"runtime_id", "1"}}))},
      {"runtime 1 against 1.0",
       confirm_delivery(kRef, me(), session(), page({{"runtime_id", 1}}, {{"runtime_id", 1.0}}))},
      {"session company", confirm_delivery(kRef, me(), other_company, page())},
      {"identity task",
       confirm_delivery(kRef, me(), session(), page({}, {{"task_id", "tk-" + std::string(32, 'b')}}))},
  };
  for (const auto& [name, answer] : gone) {
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), kDeliveryGone) << name;
  }
}

TEST(NoticeAdmission, OneEveryTenSecondsAndNeverTwicePerTask) {
  NoticeHistory history;
  const auto task = [](char c) {
    return DeliveryRef{kRef.worker_id, kRef.session_id, "tk-" + std::string(32, c)};
  };
  EXPECT_TRUE(should_show_notification(history, task('1'), 1'000));
  EXPECT_FALSE(should_show_notification(history, task('2'), 6'000));
  EXPECT_FALSE(should_show_notification(history, task('1'), 50'000));
  // A refusal moved nothing: 10 s after the admitted one passes.
  EXPECT_TRUE(should_show_notification(history, task('2'), 11'000));
  EXPECT_EQ(history.shown_tasks.size(), 2u);
  EXPECT_FALSE(
      should_show_notification(history, DeliveryRef{kRef.worker_id, kRef.session_id, "tk-X"}, 99'000));

  for (int i = 0; i < 33; ++i) {
    const auto evicted = queue_notification(history, "tag-" + std::to_string(i), kRef);
    EXPECT_EQ(evicted, i == 32 ? std::vector<std::string>{"tag-0"} : std::vector<std::string>{});
  }
  EXPECT_EQ(history.notices.size(), kNoticeQueueLimit);
}

}  // namespace
}  // namespace velkor_tarvo::workspace

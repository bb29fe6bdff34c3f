#pragma once

// Workspace notices: the delivery ids, the company's confirmation that a delivery is finished, the
// admission of a notice under a subscription, and the replies of the two notice commands.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "workspace/state.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {

inline constexpr std::uint64_t kNoticeMinIntervalMs = 10'000;
inline constexpr std::size_t kShownTasksLimit = 2'048;
inline constexpr std::size_t kNoticeQueueLimit = 32;
inline constexpr std::size_t kCompanyIdMaxBytes = 120;
inline constexpr std::size_t kTaskResultMaxChars = 32'000;

enum class NotificationPermission { not_determined, denied, authorized, unavailable };
enum class NoticeOutcome { completed, failed };
enum class NotifyResult { submitted, ignored };

struct NotificationSettings {
  bool supported = false;
  bool enabled = false;
  NotificationPermission authorization = NotificationPermission::unavailable;
};

// This platform has no notice facility: what workspace_notifications answers once its caller passes.
inline constexpr NotificationSettings kPlatformNotificationSettings{};

// {"supported":…,"enabled":…,"authorization":…}, keys in that order.
std::string serialize_notification_settings(const NotificationSettings& settings);
// "\"submitted\"" or "\"ignored\"".
std::string serialize_notify_result(NotifyResult result);

// The prefix ("wk-", "ss-", "tk-") and exactly 32 lowercase hexadecimal digits.
bool is_delivery_id(std::string_view text, std::string_view prefix);
bool is_valid_reference(const DeliveryRef& reference);

// The company id that "/hosted/me" names for this worker.
std::expected<std::string, std::string> verify_worker_identity(const support::json::Value& me,
                                                               std::string_view worker_id);

// Not blank after trimming Unicode white space, and at most 32,000 characters in all.
bool is_task_result_text(std::string_view text);

// Whether the company's records show the referenced task finished for this worker and session.
std::expected<NoticeOutcome, std::string> confirm_delivery(const DeliveryRef& reference,
                                                           const support::json::Value& me,
                                                           const support::json::Value& session,
                                                           const support::json::Value& page);

// At most one notice every 10 s and none twice for a task among the last 2,048 admitted. Changes
// the history only when it answers true.
bool should_show_notification(NoticeHistory& history, const DeliveryRef& reference, std::uint64_t now_ms);
// The evicted tag, if the queue was full.
std::vector<std::string> queue_notification(NoticeHistory& history, std::string tag, DeliveryRef reference);

}  // namespace velkor_tarvo::workspace

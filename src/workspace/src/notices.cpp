#include "workspace/notices.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace velkor_tarvo::workspace {
namespace {

using support::json::Value;

const Value kNull;

// A missing key reads as null.
const Value& member(const Value& object, std::string_view key) {
  if (!object.is_object()) {
    return kNull;
  }
  const auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

bool is_string_equal(const Value& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string_view permission_text(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::not_determined:
      return "not_determined";
    case NotificationPermission::denied:
      return "denied";
    case NotificationPermission::authorized:
      return "authorized";
    case NotificationPermission::unavailable:
      break;
  }
  return "unavailable";
}

bool confirms(const DeliveryRef& reference, const Value& me, const Value& session, const Value& page) {
  if (!is_valid_reference(reference)) {
    return false;
  }
  const auto& company = member(me, "company_id");
  if (!is_string_equal(member(me, "role"), "worker") ||
      !is_string_equal(member(me, "subject_id"), reference.worker_id) || !company.is_string() ||
      company.get_ref<const std::string&>().empty()) {
    return false;
  }
  const auto& session_record = member(session, "session");
  if (!support::json::typed_equal(member(session, "company_id"), company) ||
      !is_string_equal(member(session_record, "id"), reference.session_id) ||
      !is_string_equal(member(session_record, "worker_id"), reference.worker_id)) {
    return false;
  }
  const auto& items = member(page, "items");
  if (!items.is_array() || items.size() != 1) {
    return false;
  }
  const auto& identity = member(items[0], "identity");
  const auto& task = member(items[0], "task");
  if (!support::json::typed_equal(member(identity, "company_id"), company) ||
      !is_string_equal(member(identity, "worker_id"), reference.worker_id) ||
      !is_string_equal(member(identity, "session_id"), reference.session_id) ||
      !is_string_equal(member(identity, "task_id"), reference.task_id) ||
      !is_string_equal(member(task, "id"), reference.task_id) ||
      !is_string_equal(member(task, "worker_id"), reference.worker_id) ||
      !is_string_equal(member(task, "session_id"), reference.session_id)) {
    return false;
  }
  // A present null counts as present.
  return identity.is_object() && task.is_object() && identity.contains("runtime_id") &&
         task.contains("runtime_id") &&
         support::json::typed_equal(identity["runtime_id"], task["runtime_id"]);
}

}  // namespace

std::string serialize_notification_settings(const NotificationSettings& settings) {
  support::json::OrderedValue reply;
  reply["supported"] = settings.supported;
  reply["enabled"] = settings.enabled;
  reply["authorization"] = permission_text(settings.authorization);
  return support::json::write_compact(reply);
}

std::string serialize_notify_result(NotifyResult result) {
  return result == NotifyResult::submitted ? "\"submitted\"" : "\"ignored\"";
}

bool is_delivery_id(std::string_view text, std::string_view prefix) {
  return text.size() == 35 && prefix.size() == 3 && text.starts_with(prefix) &&
         std::ranges::all_of(text.substr(3),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_valid_reference(const DeliveryRef& reference) {
  return is_delivery_id(reference.worker_id, "wk-") && is_delivery_id(reference.session_id, "ss-") &&
         is_delivery_id(reference.task_id, "tk-");
}

std::expected<std::string, std::string> verify_worker_identity(const Value& me, std::string_view worker_id) {
  if (!is_delivery_id(worker_id, "wk-") || !is_string_equal(member(me, "role"), "worker") ||
      !is_string_equal(member(me, "subject_id"), worker_id)) {
    return std::unexpected(std::string(kConnectWorkerSpace));
  }
  const auto& company = member(me, "company_id");
  if (!company.is_string() || company.get_ref<const std::string&>().empty() ||
      company.get_ref<const std::string&>().size() > kCompanyIdMaxBytes) {
    return std::unexpected(std::string(kCompanyUnverified));
  }
  return company.get<std::string>();
}

bool is_task_result_text(std::string_view text) {
  auto scalars = support::unicode::decode_utf8(text);
  if (!scalars || scalars->size() > kTaskResultMaxChars) {
    return false;
  }
  return !std::ranges::all_of(*scalars, support::unicode::is_white_space);
}

std::expected<NoticeOutcome, std::string> confirm_delivery(const DeliveryRef& reference, const Value& me,
                                                           const Value& session, const Value& page) {
  const auto gone = std::unexpected(std::string(kDeliveryGone));
  if (!confirms(reference, me, session, page)) {
    return gone;
  }
  const auto& task = page["items"][0]["task"];
  const auto& state = member(task, "state");
  if (is_string_equal(state, "failed")) {
    return NoticeOutcome::failed;
  }
  if (is_string_equal(state, "completed")) {
    const auto& result = member(task, "result");
    if (result.is_string() && is_task_result_text(result.get_ref<const std::string&>())) {
      return NoticeOutcome::completed;
    }
  }
  return gone;
}

bool should_show_notification(NoticeHistory& history, const DeliveryRef& reference, std::uint64_t now_ms) {
  if (!is_valid_reference(reference) ||
      std::ranges::find(history.shown_tasks, reference.task_id) != history.shown_tasks.end()) {
    return false;
  }
  if (history.last_shown_ms) {
    const auto since = now_ms < *history.last_shown_ms ? 0 : now_ms - *history.last_shown_ms;
    if (since < kNoticeMinIntervalMs) {
      return false;
    }
  }
  history.last_shown_ms = now_ms;
  history.shown_tasks.push_back(reference.task_id);
  if (history.shown_tasks.size() > kShownTasksLimit) {
    history.shown_tasks.pop_front();
  }
  return true;
}

std::vector<std::string> queue_notification(NoticeHistory& history, std::string tag, DeliveryRef reference) {
  history.notices.push_back(ShownNotice{std::move(tag), std::move(reference)});
  std::vector<std::string> evicted;
  if (history.notices.size() > kNoticeQueueLimit) {
    evicted.push_back(std::move(history.notices.front().tag));
    history.notices.pop_front();
  }
  return evicted;
}

}  // namespace velkor_tarvo::workspace

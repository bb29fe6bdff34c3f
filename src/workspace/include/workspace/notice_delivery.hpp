#pragma once

// How a confirmed notice reaches the user: the platform's notice facility, the main-thread step that
// records the notice under its subscription, and the guarded delivery it runs. Lock order:
// ConnectionState, then NotificationState.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connection/connection_state.hpp"
#include "native/work_items.hpp"
#include "services/common.hpp"
#include "workspace/notices.hpp"
#include "workspace/state.hpp"

namespace velkor_tarvo::workspace {

using services::Answer;

// What workspace_notify hands to the main thread.
struct WorkspaceNotice {
  NotificationKey key;
  DeliveryRef reference;
  std::string tag;
  std::string language;
  NoticeOutcome outcome = NoticeOutcome::completed;
  std::shared_ptr<native::NoticeSender> reply;
};

// The operating system's notices. Linux has none: nothing is ever asked or shown there.
class NoticePlatform {
 public:
  virtual ~NoticePlatform() = default;
  virtual bool supported() const = 0;
  // The permission, asked for when `prompt` is set; none when the answer never came.
  virtual std::optional<NotificationPermission> permission(bool prompt) = 0;
  // Main thread. Shows the notice and answers on `reply` itself.
  virtual void show(const WorkspaceNotice& notice, std::shared_ptr<native::NoticeSender> reply) = 0;
};

std::shared_ptr<NoticePlatform> system_notice_platform();

// "notice-" style tag: "velkor-notice-" and the 32 hexadecimal digits of a new random UUID.
std::string make_notice_tag();

// Unavailable at once where there is no facility; elsewhere the platform's answer, refused as
// cancelled when the notification generation moved from `expected_generation` or the connection ended.
Answer<NotificationPermission> query_notification_permission(
    NoticePlatform& platform, NotificationState& notifications, connection::ConnectionState& connection,
    std::optional<std::uint64_t> expected_generation, std::uint64_t connection_generation, bool prompt);

// Stores the subscription where notices can be shown; else the platform's "unavailable" text.
Answer<void> register_notification_subscription(NoticePlatform& platform, NotificationState& notifications,
                                                NotificationKey key,
                                                std::chrono::steady_clock::time_point now);

struct NoticeStates {
  std::shared_ptr<connection::ConnectionState> connection;
  std::shared_ptr<NotificationState> notifications;
  std::shared_ptr<NoticePlatform> platform;
};

// Under ConnectionState's lock while `connection_generation` is current and live (none otherwise):
// records the notice in the subscription's queue when it is still the subscription `key` names, then
// hands it to the platform with a sending end of the notice's reply channel.
std::optional<Answer<void>> deliver_notice_if_live(const NoticeStates& states,
                                                   std::uint64_t connection_generation,
                                                   const NotificationKey& key, const WorkspaceNotice& notice);

// The main-thread step of a notice: sends at most one message on the notice's reply channel; on
// success the platform answers there instead.
void show_notice_on_main(const NoticeStates& states, WorkspaceNotice notice);

}  // namespace velkor_tarvo::workspace

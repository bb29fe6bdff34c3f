#include "workspace/notice_delivery.hpp"

#include "native/texts.hpp"
#include "support/uuid.hpp"
#include "workspace/notification_state.hpp"
#include "workspace/texts.hpp"

namespace velkor_tarvo::workspace {
namespace {

using services::sentence;

class NoNoticePlatform final : public NoticePlatform {
 public:
  bool supported() const override { return false; }
  std::optional<NotificationPermission> permission(bool) override {
    return NotificationPermission::unavailable;
  }
  void show(const WorkspaceNotice&, std::shared_ptr<native::NoticeSender> reply) override {
    native::show_platform_notice(std::move(reply));
  }
};

bool same_subscription(const NotificationSubscription& subscription, const NotificationKey& key) {
  return subscription.nonce == key.nonce && subscription.worker_id == key.worker_id &&
         subscription.company_id == key.company_id &&
         subscription.connection_generation == key.connection_generation &&
         subscription.generation == key.generation;
}

}  // namespace

std::shared_ptr<NoticePlatform> system_notice_platform() {
  return std::make_shared<NoNoticePlatform>();
}

std::string make_notice_tag() {
  return "velkor-notice-" + support::uuid::v4_simple();
}

Answer<NotificationPermission> query_notification_permission(
    NoticePlatform& platform, NotificationState& notifications, connection::ConnectionState& connection,
    std::optional<std::uint64_t> expected_generation, std::uint64_t connection_generation, bool prompt) {
  if (!platform.supported()) {
    return NotificationPermission::unavailable;
  }
  auto permission = platform.permission(prompt);
  if (!permission) {
    return sentence(kPermissionNotQueried);
  }
  if ((expected_generation && !is_notification_generation(notifications, *expected_generation)) ||
      !connection.connection_is_current_and_live(connection_generation)) {
    return sentence(kNoticeRequestCancelled);
  }
  return *permission;
}

Answer<void> register_notification_subscription(NoticePlatform& platform, NotificationState& notifications,
                                                NotificationKey key,
                                                std::chrono::steady_clock::time_point now) {
  if (!platform.supported()) {
    return sentence(kNotificationsUnavailable);
  }
  store_notification_subscription(notifications, std::move(key), now);
  return {};
}

std::optional<Answer<void>> deliver_notice_if_live(const NoticeStates& states,
                                                   std::uint64_t connection_generation,
                                                   const NotificationKey& key,
                                                   const WorkspaceNotice& notice) {
  return states.connection->if_live(connection_generation, [&]() -> Answer<void> {
    {
      auto record = states.notifications->record.lock();
      if (!record) {
        return sentence(native::kNoticeNotPrepared);
      }
      if (!(*record)->has_value() || !same_subscription(***record, key)) {
        return sentence(kConnectionCancelled);
      }
      // An evicted notice's tag has nothing left to answer for here.
      (void)queue_notification((***record).history, notice.tag, notice.reference);
    }
    states.platform->show(notice, notice.reply);
    return {};
  });
}

void show_notice_on_main(const NoticeStates& states, WorkspaceNotice notice) {
  auto reply = std::move(notice.reply);
  const auto subscription =
      is_current_notification(*states.notifications, notice.key)
          ? notification_subscription_if_current(*states.notifications, notice.key.connection_generation,
                                                 notice.reference.worker_id)
          : std::nullopt;
  if (!subscription) {
    reply->offer(sentence(kConnectionCancelled));
    return;
  }
  notice.reply = reply;
  auto delivered = deliver_notice_if_live(states, notice.key.connection_generation, *subscription, notice);
  notice.reply.reset();
  if (!delivered) {
    reply->offer(sentence(kConnectionCancelled));
  } else if (!*delivered) {
    reply->offer(sentence(delivered->error()));
  }
}

}  // namespace velkor_tarvo::workspace

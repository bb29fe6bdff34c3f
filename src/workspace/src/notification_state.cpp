#include "workspace/notification_state.hpp"

#include <utility>

#include "workspace/notices.hpp"

namespace velkor_tarvo::workspace {
namespace {

bool belongs_to(const NotificationSubscription& subscription, std::uint64_t connection_generation,
                std::string_view worker_id) {
  return subscription.connection_generation == connection_generation && subscription.worker_id == worker_id;
}

template <class Keep>
void drop_subscription(NotificationState& state, Keep keep) {
  // The advance comes first, so work that checks the generation stops even while this waits.
  state.generation.fetch_add(1);
  std::optional<NotificationSubscription> dropped;
  if (auto record = state.record.lock()) {
    if ((*record)->has_value() && !keep(***record)) {
      dropped = std::exchange(**record, std::nullopt);
    }
  }
}

}  // namespace

void clear_notification_state(NotificationState& state) {
  drop_subscription(state, [](const NotificationSubscription&) { return false; });
}

void drop_notification_subscription(NotificationState& state, std::uint64_t connection_generation) {
  drop_subscription(state, [connection_generation](const NotificationSubscription& subscription) {
    return subscription.connection_generation != connection_generation;
  });
}

bool is_notification_generation(const NotificationState& state, std::uint64_t value) {
  return state.generation.load() == value;
}

bool has_notification_subscription(NotificationState& state, std::uint64_t connection_generation,
                                   std::string_view worker_id) {
  auto record = state.record.lock();
  return record && (*record)->has_value() && belongs_to(***record, connection_generation, worker_id);
}

std::optional<NotificationKey> notification_subscription_if_current(NotificationState& state,
                                                                    std::uint64_t connection_generation,
                                                                    std::string_view worker_id) {
  auto record = state.record.lock();
  if (!record || !(*record)->has_value() || !belongs_to(***record, connection_generation, worker_id)) {
    return std::nullopt;
  }
  const auto& subscription = ***record;
  return NotificationKey{subscription.nonce,  subscription.worker_id, subscription.company_id,
                         subscription.review, connection_generation,  subscription.generation};
}

bool is_current_notification(NotificationState& state, const NotificationKey& key) {
  if (state.generation.load() != key.generation) {
    return false;
  }
  auto record = state.record.lock();
  if (!record || !(*record)->has_value()) {
    return false;
  }
  const auto& subscription = ***record;
  return subscription.connection_generation == key.connection_generation && subscription.nonce == key.nonce &&
         subscription.worker_id == key.worker_id && subscription.company_id == key.company_id &&
         subscription.generation == key.generation;
}

std::uint64_t notice_clock_ms(const NotificationSubscription& subscription,
                              std::chrono::steady_clock::time_point now) {
  if (now <= subscription.created) {
    return 0;
  }
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - subscription.created).count());
}

bool admit_workspace_notice(NotificationState& state, std::uint64_t connection_generation,
                            const DeliveryRef& reference, std::chrono::steady_clock::time_point now) {
  auto record = state.record.lock();
  if (!record || !(*record)->has_value() ||
      !belongs_to(***record, connection_generation, reference.worker_id)) {
    return false;
  }
  auto& subscription = ***record;
  return should_show_notification(subscription.history, reference, notice_clock_ms(subscription, now));
}

void store_notification_subscription(NotificationState& state, NotificationKey key,
                                     std::chrono::steady_clock::time_point created) {
  NotificationSubscription subscription{std::move(key.nonce),
                                        std::move(key.worker_id),
                                        std::move(key.company_id),
                                        std::move(key.review),
                                        key.connection_generation,
                                        key.generation,
                                        created,
                                        {}};
  std::optional<NotificationSubscription> replaced;
  if (auto record = state.record.lock()) {
    replaced = std::exchange(**record, std::move(subscription));
  }
}

}  // namespace velkor_tarvo::workspace

#pragma once

// The operations on the notification subscription. The generation is read and advanced without the
// mutex; the mutex is held only for the short reads and changes, never across a wait.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "workspace/state.hpp"

namespace velkor_tarvo::workspace {

// Advances the generation, then drops the stored subscription whatever it belongs to.
void clear_notification_state(NotificationState& state);
// Advances the generation, then drops the stored subscription only when it belongs to that connection.
void drop_notification_subscription(NotificationState& state, std::uint64_t connection_generation);
bool is_notification_generation(const NotificationState& state, std::uint64_t value);
bool has_notification_subscription(NotificationState& state, std::uint64_t connection_generation,
                                   std::string_view worker_id);
std::optional<NotificationKey> notification_subscription_if_current(NotificationState& state,
                                                                    std::uint64_t connection_generation,
                                                                    std::string_view worker_id);
bool is_current_notification(NotificationState& state, const NotificationKey& key);
// Whether a notice for the reference may be shown now under the stored subscription of that
// connection; an admitted notice counts as shown from here on.
bool admit_workspace_notice(NotificationState& state, std::uint64_t connection_generation,
                            const DeliveryRef& reference,
                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// Whole milliseconds since the subscription was made, saturating.
std::uint64_t notice_clock_ms(const NotificationSubscription& subscription,
                              std::chrono::steady_clock::time_point now);

// Stores a subscription made by a platform that shows notices (replacing any): created now, nothing
// shown yet.
void store_notification_subscription(NotificationState& state, NotificationKey key,
                                     std::chrono::steady_clock::time_point created);

}  // namespace velkor_tarvo::workspace

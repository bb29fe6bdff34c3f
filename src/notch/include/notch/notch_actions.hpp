#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "notch/notch.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::notch {

enum class NotchCommand { present, open_chat, open_delivery, settings, notification_settings };

// A decoded "__velkor-window__/<name>" notch action. `present` carries a presentation kind (with its
// height for `fit`) and whether to animate; the other commands carry nothing.
struct NotchAction {
  NotchCommand command = NotchCommand::present;
  Presentation kind = Presentation::peek;
  std::uint16_t fit_height = 0;
  bool animate = true;

  bool is_presentation() const { return command == NotchCommand::present; }
  friend bool operator==(const NotchAction&, const NotchAction&) = default;
};

enum class AccessRequest { confirm_access, sign_out };

std::optional<NotchAction> parse_notch_action(const support::url::Url& origin,
                                              const support::url::Url& address);
std::optional<AccessRequest> match_access_address(const support::url::Url& origin,
                                                  const support::url::Url& address);

// Runs on the main thread; every framework failure is dropped.
void perform_notch_action(Host& app, const NotchAction& action);

}  // namespace velkor_tarvo::notch

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "connection/service.hpp"
#include "shell/notch.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::shell {
class Application;
}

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
void perform_notch_action(shell::Application& app, const NotchAction& action);

// What the guard of one workspace holds for the access requests.
struct AccessContext {
  std::shared_ptr<connection::PendingAccessSlot> pending;
  std::string origin;  // the company origin as open_console received it
  std::uint64_t generation = 0;
};

// The page started its workspace with its access: confirms it and, when confirmed, remembers a
// pending key on the blocking pool.
void handle_confirm_access(shell::Application& app, const AccessContext& access);
// The page signed out: ends the generation, returns to the setup page and forgets the saved key on
// the blocking pool, unless a newer connection came in between.
void handle_sign_out(shell::Application& app, const AccessContext& access);

}  // namespace velkor_tarvo::notch

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/common.hpp"
#include "support/url.hpp"
#include "updater/state.hpp"

namespace velkor_tarvo::updater {

// The page's updater actions, in the order they are matched.
enum class UpdateControl { check, download, install, idle, busy, signed_out };

// The control the workspace page asked for by navigating to its console address's
// "__velkor-window__/update/<token>/<action>", or none.
std::optional<UpdateControl> parse_update_control_url(const support::url::Url& console,
                                                      const support::url::Url& navigated,
                                                      std::string_view token);

// The updater as the shell uses it. The navigation guard asks parse_update_control_url and hands a
// recognised control to handle_update_control; both run on the main thread.
class Updater {
 public:
  virtual ~Updater() = default;

  virtual void set_update_token(std::string token) = 0;
  virtual void clear_update_token() = 0;
  // `console` is the company address the workspace was opened with, path included.
  virtual std::optional<UpdateControl> parse_update_control_url(std::string_view console,
                                                                std::string_view address,
                                                                std::string_view nonce) const = 0;
  virtual void handle_update_control(UpdateControl action, std::string_view nonce) = 0;
  virtual void publish_update_state() = 0;
};

}  // namespace velkor_tarvo::updater

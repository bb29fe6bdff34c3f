#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/common.hpp"
#include "updater/state.hpp"

namespace velkor_tarvo::updater {

enum class UpdateControl { check, download, install, idle, busy, signed_out };

// The updater as the shell uses it.
class Updater {
 public:
  virtual ~Updater() = default;

  virtual void set_update_token(std::string token) = 0;
  virtual void clear_update_token() = 0;
  virtual std::optional<UpdateControl> parse_update_control_url(std::string_view origin,
                                                                std::string_view address,
                                                                std::string_view nonce) const = 0;
  virtual void handle_update_control(UpdateControl action, std::string_view nonce) = 0;
  virtual void publish_update_state() = 0;
};

}  // namespace velkor_tarvo::updater

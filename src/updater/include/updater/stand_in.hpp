#pragma once

#include <memory>

#include "updater/service.hpp"

namespace velkor_tarvo::updater {

// Until the updater lands no update is ever checked, downloaded or installed.
class StandInUpdater : public Updater {
 public:
  explicit StandInUpdater(std::shared_ptr<Runtime> runtime);

  void set_update_token(std::string token) override;
  void clear_update_token() override;
  std::optional<UpdateControl> parse_update_control_url(std::string_view origin, std::string_view address,
                                                        std::string_view nonce) const override;
  void handle_update_control(UpdateControl action, std::string_view nonce) override;
  void publish_update_state() override;

 private:
  std::shared_ptr<Runtime> runtime_;
};

}  // namespace velkor_tarvo::updater

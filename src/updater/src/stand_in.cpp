#include "updater/stand_in.hpp"

namespace velkor_tarvo::updater {

StandInUpdater::StandInUpdater(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

void StandInUpdater::set_update_token(std::string token) {
  if (auto record = runtime_->record.lock()) {
    (*record)->token = std::move(token);
    (*record)->activity.reset();
  }
}

void StandInUpdater::clear_update_token() {
  if (auto record = runtime_->record.lock()) {
    (*record)->token.reset();
    (*record)->activity.reset();
  }
}

std::optional<UpdateControl> StandInUpdater::parse_update_control_url(std::string_view, std::string_view,
                                                                      std::string_view) const {
  return std::nullopt;
}

void StandInUpdater::handle_update_control(UpdateControl, std::string_view) {}

void StandInUpdater::publish_update_state() {}

}  // namespace velkor_tarvo::updater

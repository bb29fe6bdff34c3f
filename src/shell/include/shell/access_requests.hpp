#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "connection/service.hpp"

namespace velkor_tarvo::shell {

class Application;

// What the guard of one workspace holds for the access requests.
struct AccessContext {
  std::shared_ptr<connection::PendingAccessSlot> pending;
  std::string origin;  // the company origin as open_console received it
  std::uint64_t generation = 0;
};

// The page started its workspace with its access: confirms it and, when confirmed, remembers a
// pending key on the blocking pool.
void handle_confirm_access(Application& app, const AccessContext& access);
// The page signed out: ends the generation, returns to the setup page and forgets the saved key on
// the blocking pool, unless a newer connection came in between.
void handle_sign_out(Application& app, const AccessContext& access);

}  // namespace velkor_tarvo::shell

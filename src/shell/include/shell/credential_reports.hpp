#pragma once

// The detached credential items of the workspace page's confirm-access and sign-out addresses, and the
// main-thread reports of their failures.

#include <cstdint>
#include <memory>
#include <string>

#include "connection/service.hpp"

namespace velkor_tarvo::shell {

class Application;

// Main thread. Each acts only while its connection is still current (the remember report: and live).
void report_forget_failure(Application& app, std::uint64_t generation);
void report_remember_failure(Application& app, std::uint64_t generation);

// Spawned and let go; a failure posts its report to the main thread.
void remember_confirmed_access(Application& app, std::uint64_t generation,
                               std::shared_ptr<connection::PendingAccessSlot> slot, std::string origin);
void forget_access_after_sign_out(Application& app, std::uint64_t generation,
                                  std::shared_ptr<connection::PendingAccessSlot> slot, std::string origin);

}  // namespace velkor_tarvo::shell

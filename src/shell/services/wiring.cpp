#include "shell/services/services.hpp"

namespace velkor_tarvo::services {

// Each subsystem replaces its stand-in here when it lands.
Services make_services(const std::shared_ptr<support::runtime::Runtime>&) {
  return stand_in_services();
}

}  // namespace velkor_tarvo::services

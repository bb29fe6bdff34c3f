#include "shell/services/services.hpp"

namespace velkor_tarvo::services {

// Each subsystem replaces its stand-in here when it lands.
Services make_services() {
  return stand_in_services();
}

}  // namespace velkor_tarvo::services

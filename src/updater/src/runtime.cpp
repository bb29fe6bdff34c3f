#include "updater/state.hpp"

namespace velkor_tarvo::updater {

bool is_update_key_valid(std::string_view) {
  return false;
}

std::shared_ptr<Runtime> new_update_runtime(std::string current_version, bool key_valid,
                                            bool package_supported,
                                            std::chrono::steady_clock::time_point start, std::uint64_t seed) {
  auto runtime = std::make_shared<Runtime>();
  if (auto record = runtime->record.lock()) {
    (*record)->current_version = std::move(current_version);
    (*record)->key_valid = key_valid;
    (*record)->package_supported = package_supported;
    (*record)->started = start;
    (*record)->seed = seed;
    (*record)->phase = key_valid && package_supported ? Phase::idle : Phase::unavailable;
  }
  return runtime;
}

}  // namespace velkor_tarvo::updater

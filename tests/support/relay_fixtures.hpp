#pragma once

// Relay records as a company would send them for one pairing, consent and request; the desktop
// bridge's tests and the app's use them alike.

#include <string>

#include "desktop/relay_records.hpp"
#include "relay_record_json.hpp"

namespace velkor_tarvo::desktop::testing {

inline std::string hex32(char digit) {
  return std::string(32, digit);
}

inline constexpr const char* kOrigin = "https://localhost";

inline Pair sample_pair() {
  return Pair{"dc-" + hex32('1'),
              std::string(kRelayTokenPrefix) + std::string(48, 'T'),
              kOrigin,
              "Acme",
              "wk-" + hex32('2'),
              std::nullopt};
}

inline Consent sample_consent(std::uint64_t issued = 1'000'000, std::uint64_t lifetime = 3'600'000) {
  const std::string session = "ss-" + hex32('3');
  return Consent{"dl-" + hex32('4'), session, 1,      kOrigin,           "Acme", "wk-" + hex32('2'),
                 "dc-" + hex32('1'), session, issued, issued + lifetime, false};
}

inline WireAuthority sample_authority(const Consent& consent, std::uint64_t checked,
                                      std::uint64_t window = 5'000) {
  return WireAuthority{WireScope{consent.origin, consent.company, consent.worker, consent.device,
                                 consent.session, "tk-" + hex32('5'), "rt-" + hex32('6')},
                       true,
                       true,
                       true,
                       checked,
                       checked + window};
}

inline Offer sample_offer(const Consent& consent, std::uint64_t now, char id = '7',
                          std::string action = "get_cursor_position", std::string arguments = "{}") {
  return Offer{"dx-" + hex32(id), std::move(action), std::move(arguments), sample_authority(consent, now),
               now};
}

}  // namespace velkor_tarvo::desktop::testing

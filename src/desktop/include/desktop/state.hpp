#pragma once

// The desktop bridge's managed states and the snapshot the pages are told.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::desktop {

// What the pages are told of the desktop bridge ("velkor-desktop-state").
struct DesktopStateSnapshot {
  bool active = false;
  bool awaiting = false;
  std::string origin;
  std::string company;
  std::string worker;
  std::string session;
  std::uint64_t revision = 0;
};

}  // namespace velkor_tarvo::desktop

namespace velkor_tarvo::desktop::local_state {

// The bridge's pairing, consent, relay and daemon state; all absent or zero at start.
struct LocalRecord {
  bool paired = false;
  bool consent = false;
  bool relay = false;
  bool daemon = false;
  bool consent_surface = false;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  bool stopping = false;
};

struct LocalState {
  support::sync::PoisonableMutex<LocalRecord> record;
};

struct LocalSnapshot {
  bool consent_surface = false;
  DesktopStateSnapshot state;
};

}  // namespace velkor_tarvo::desktop::local_state

namespace velkor_tarvo::desktop::surface {

// The consent surface laid over the notch window.
struct Surface {
  std::atomic<std::uint64_t> generation{0};  // its decimal form is the consent page's presentation number
  std::atomic<bool> open{false};
  std::atomic<bool> opening{false};
  support::sync::PoisonableMutex<std::shared_ptr<platform::Window>> notch;
};

}  // namespace velkor_tarvo::desktop::surface

#pragma once

// The desktop bridge's managed states and the snapshot the pages are told.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/webview.hpp"
#include "platform/window.hpp"
#include "support/sync.hpp"

namespace velkor_tarvo::desktop {

struct DesktopPairing;
struct BridgeRuntime;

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

// A pairing asked for by the console page's desktop-pair address.
struct PairingRequest {
  std::string origin;
  std::string pairing_code;
  std::string company;
  std::string worker;
  std::string session;
};

// What the notch page is shown of a pairing request (never its code).
struct AuthorizationRequest {
  std::string origin;
  std::string company;
  std::string worker;
  std::string session;
};

// What a close of the consent surface has to undo once the LocalState lock is released.
struct SurfaceClose {
  std::shared_ptr<platform::Webview> consent_webview;
  std::shared_ptr<platform::Window> notch_window;
  std::uint64_t presentation = 0;
};

}  // namespace velkor_tarvo::desktop

namespace velkor_tarvo::desktop::local_state {

// The bridge's pairing, consent, relay and daemon state; all absent or zero at start.
struct LocalRecord {
  std::optional<PairingRequest> pairing_request;
  std::optional<AuthorizationRequest> pending_authorization;
  std::shared_ptr<const DesktopPairing> pairing;
  std::optional<std::string> session;
  std::shared_ptr<BridgeRuntime> bridge;
  std::uint64_t generation = 0;
  std::uint64_t revision = 0;
  bool reviewed = false;
  bool in_flight = false;
};

struct LocalState {
  support::sync::PoisonableMutex<LocalRecord> record;
};

// The outcome of stopping the local session: the surface close to apply and the state to tell.
struct LocalSnapshot {
  SurfaceClose close;
  DesktopStateSnapshot state;
};

}  // namespace velkor_tarvo::desktop::local_state

namespace velkor_tarvo::desktop::surface {

// The consent surface laid over the notch window.
struct Surface {
  // The presentation number: advanced by every opening and every start of a close, never lowered.
  std::atomic<std::uint64_t> generation{0};
  // A consent surface is shown, being opened or being closed.
  std::atomic<bool> open{false};
  std::atomic<bool> opening{false};
  // The notch window the surface covers. The framework app owns the window, which owns the consent
  // page and its handlers that reach this state: holding the window here would keep them all alive.
  support::sync::PoisonableMutex<std::weak_ptr<platform::Window>> notch;
};

}  // namespace velkor_tarvo::desktop::surface

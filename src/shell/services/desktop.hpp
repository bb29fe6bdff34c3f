#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window.hpp"
#include "shell/services/common.hpp"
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

namespace velkor_tarvo::services {

struct ConsentRequest {
  std::uint64_t presentation = 0;
  bool approved = false;
  std::string mode;  // "standard" or "unrestricted"
  std::uint64_t duration_seconds = 0;
  std::optional<std::string> duration;  // "hour", "day", "never" or "custom"
};

// The desktop consent bridge as the shell uses it: the consent page's commands, the consent surface
// and the desktop state pushed to the pages.
class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual std::optional<desktop::local_state::LocalSnapshot> local_state_snapshot(
      shell::Application& app) = 0;
  virtual bool is_trusted_surface_url(std::string_view webview_label, std::string_view window_label,
                                      std::string_view address) const = 0;
  virtual Answer<void> verify_surface_caller(shell::Application& app, const CallingWebview& caller,
                                             std::uint64_t presentation) = 0;

  // Command bodies. The status answers are the desktop status record.
  virtual Answer<void> desktop_return(shell::Application& app, const CallingWebview& caller,
                                      std::uint64_t presentation) = 0;
  virtual Answer<void> desktop_stop(shell::Application& app, const CallingWebview& caller,
                                    std::uint64_t presentation) = 0;
  virtual Answer<Json> desktop_permissions(shell::Application& app, const CallingWebview& caller,
                                           std::uint64_t presentation, bool approved) = 0;
  virtual Answer<Json> desktop_permission_status(shell::Application& app, const CallingWebview& caller,
                                                 std::uint64_t presentation) = 0;
  virtual Answer<void> desktop_consent(shell::Application& app, const CallingWebview& caller,
                                       ConsentRequest request) = 0;
  virtual Answer<Json> desktop_pair_pending(shell::Application& app, const CallingWebview& caller,
                                            std::uint64_t presentation) = 0;

  // True when the address was the bridge's own; the guard then cancels the navigation.
  virtual bool handle_desktop_navigation(shell::Application& app, std::string_view address,
                                         std::string_view origin, std::string_view nonce) = 0;
  virtual Answer<void> present_consent_surface(shell::Application& app) = 0;
  virtual void place_consent_surface(shell::Application& app) = 0;
  virtual void apply_native_visibility(shell::Application& app,
                                       const desktop::local_state::LocalSnapshot& snapshot) = 0;
  virtual void refresh_desktop_surface(shell::Application& app) = 0;
  virtual void emit_desktop_state(shell::Application& app, const desktop::DesktopStateSnapshot& snapshot) = 0;
};

// Until the bridge lands no consent surface ever opens, so no caller can be verified.
class StandInDesktop : public Desktop {
 public:
  std::optional<desktop::local_state::LocalSnapshot> local_state_snapshot(shell::Application& app) override;
  bool is_trusted_surface_url(std::string_view webview_label, std::string_view window_label,
                              std::string_view address) const override;
  Answer<void> verify_surface_caller(shell::Application& app, const CallingWebview& caller,
                                     std::uint64_t presentation) override;
  Answer<void> desktop_return(shell::Application& app, const CallingWebview& caller,
                              std::uint64_t presentation) override;
  Answer<void> desktop_stop(shell::Application& app, const CallingWebview& caller,
                            std::uint64_t presentation) override;
  Answer<Json> desktop_permissions(shell::Application& app, const CallingWebview& caller,
                                   std::uint64_t presentation, bool approved) override;
  Answer<Json> desktop_permission_status(shell::Application& app, const CallingWebview& caller,
                                         std::uint64_t presentation) override;
  Answer<void> desktop_consent(shell::Application& app, const CallingWebview& caller,
                               ConsentRequest request) override;
  Answer<Json> desktop_pair_pending(shell::Application& app, const CallingWebview& caller,
                                    std::uint64_t presentation) override;
  bool handle_desktop_navigation(shell::Application& app, std::string_view address, std::string_view origin,
                                 std::string_view nonce) override;
  Answer<void> present_consent_surface(shell::Application& app) override;
  void place_consent_surface(shell::Application& app) override;
  void apply_native_visibility(shell::Application& app,
                               const desktop::local_state::LocalSnapshot& snapshot) override;
  void refresh_desktop_surface(shell::Application& app) override;
  void emit_desktop_state(shell::Application& app, const desktop::DesktopStateSnapshot& snapshot) override;
};

}  // namespace velkor_tarvo::services

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "desktop/state.hpp"
#include "services/common.hpp"

namespace velkor_tarvo::desktop {

using services::Answer;
using services::CallingWebview;
using services::Json;
using services::JsonText;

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

  // Stops the local session under the LocalState lock and hands back what the caller applies once it
  // released its own locks: the consent surface's close and the state to tell. None: the lock is broken.
  virtual std::optional<local_state::LocalSnapshot> local_state_snapshot() = 0;
  virtual bool is_trusted_surface_url(std::string_view webview_label, std::string_view window_label,
                                      std::string_view address) const = 0;
  virtual Answer<void> verify_surface_caller(const CallingWebview& caller, std::uint64_t presentation) = 0;

  // Command bodies. The status answers are the desktop status record, written with its members in
  // their own order.
  virtual Answer<void> desktop_return(const CallingWebview& caller, std::uint64_t presentation) = 0;
  virtual Answer<void> desktop_stop(const CallingWebview& caller, std::uint64_t presentation) = 0;
  virtual Answer<JsonText> desktop_permissions(const CallingWebview& caller, std::uint64_t presentation,
                                               bool approved) = 0;
  virtual Answer<JsonText> desktop_permission_status(const CallingWebview& caller,
                                                     std::uint64_t presentation) = 0;
  // Both wait on the company and end on `stop`; a consent the company may have granted by then is
  // withdrawn.
  virtual Answer<void> desktop_consent(const CallingWebview& caller, ConsentRequest request,
                                       std::stop_token stop) = 0;
  virtual Answer<JsonText> desktop_pair_pending(const CallingWebview& caller, std::uint64_t presentation,
                                                std::stop_token stop) = 0;

  // True when the address was the bridge's own; the guard then cancels the navigation.
  virtual bool handle_desktop_navigation(std::string_view address, std::string_view origin,
                                         std::string_view nonce) = 0;
  virtual Answer<void> present_consent_surface() = 0;
  // The end of an opening of presentation P, on the main thread: the consent webview that was built
  // over the notch, or none when building it failed. Shows it, or closes it when P is no longer
  // current, and ends the opening.
  virtual void consent_surface_created(std::uint64_t presentation, std::shared_ptr<platform::Webview> created) = 0;
  virtual void place_consent_surface() = 0;
  virtual void apply_native_visibility(const local_state::LocalSnapshot& snapshot) = 0;
  // Stops the local session, closes the consent surface and tells the notch page.
  virtual void refresh_desktop_surface() = 0;
  // The person has quit, the first thing the app's end does: no request is admitted, the driver is asked
  // for nothing and no bridge starts from now on. The stops decided afterwards are still posted.
  virtual void close_for_exit() = 0;
  // The app is ending: no relay run starts, no driver is called and no post starts any more. Returns
  // once the results being reported and the stops being posted to the company have had their answer,
  // or each post its own time-out.
  virtual void end_for_exit() = 0;
  // How long the app's end waits for one stop to be answered.
  virtual std::chrono::milliseconds exit_bound() const = 0;
  virtual void emit_desktop_state(const DesktopStateSnapshot& snapshot) = 0;
};

}  // namespace velkor_tarvo::desktop

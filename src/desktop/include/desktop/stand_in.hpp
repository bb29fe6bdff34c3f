#pragma once

#include <memory>

#include "desktop/service.hpp"

namespace velkor_tarvo::desktop {

// Until the bridge lands no consent surface ever opens, so no caller can be verified.
class StandInDesktop : public Desktop {
 public:
  StandInDesktop(std::shared_ptr<local_state::LocalState> local_state,
                 std::shared_ptr<surface::Surface> surface, services::WindowLookup windows);

  std::optional<local_state::LocalSnapshot> local_state_snapshot() override;
  bool is_trusted_surface_url(std::string_view webview_label, std::string_view window_label,
                              std::string_view address) const override;
  Answer<void> verify_surface_caller(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<void> desktop_return(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<void> desktop_stop(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<Json> desktop_permissions(const CallingWebview& caller, std::uint64_t presentation,
                                   bool approved) override;
  Answer<Json> desktop_permission_status(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<void> desktop_consent(const CallingWebview& caller, ConsentRequest request) override;
  Answer<Json> desktop_pair_pending(const CallingWebview& caller, std::uint64_t presentation) override;
  bool handle_desktop_navigation(std::string_view address, std::string_view origin,
                                 std::string_view nonce) override;
  Answer<void> present_consent_surface() override;
  void place_consent_surface() override;
  void apply_native_visibility(const local_state::LocalSnapshot& snapshot) override;
  void refresh_desktop_surface() override;
  void emit_desktop_state(const DesktopStateSnapshot& snapshot) override;

 private:
  std::shared_ptr<local_state::LocalState> local_state_;
  std::shared_ptr<surface::Surface> surface_;
  services::WindowLookup windows_;
};

}  // namespace velkor_tarvo::desktop

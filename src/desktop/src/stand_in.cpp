#include "desktop/stand_in.hpp"

#include "desktop/texts.hpp"

namespace velkor_tarvo::desktop {

using services::sentence;

StandInDesktop::StandInDesktop(std::shared_ptr<local_state::LocalState> local_state,
                               std::shared_ptr<surface::Surface> surface, services::WindowLookup windows)
    : local_state_(std::move(local_state)), surface_(std::move(surface)), windows_(std::move(windows)) {}

std::optional<local_state::LocalSnapshot> StandInDesktop::local_state_snapshot() {
  auto record = local_state_->record.lock();
  if (!record) {
    return std::nullopt;
  }
  return local_state::LocalSnapshot{(*record)->consent_surface, {}};
}

bool StandInDesktop::is_trusted_surface_url(std::string_view, std::string_view, std::string_view) const {
  return false;
}

Answer<void> StandInDesktop::verify_surface_caller(const CallingWebview& caller, std::uint64_t presentation) {
  if (!is_trusted_surface_url(caller.caller.webview_label, caller.caller.window_label, caller.caller.url)) {
    return sentence(kUnverified);
  }
  if (!surface_->open.load() || surface_->generation.load() != presentation) {
    return sentence(kOpenInsideNotch);
  }
  return {};
}

Answer<void> StandInDesktop::desktop_return(const CallingWebview& caller, std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return verified;
  }
  return sentence(kUnverified);
}

Answer<void> StandInDesktop::desktop_stop(const CallingWebview& caller, std::uint64_t presentation) {
  return desktop_return(caller, presentation);
}

Answer<Json> StandInDesktop::desktop_permissions(const CallingWebview& caller, std::uint64_t presentation,
                                                 bool) {
  return desktop_permission_status(caller, presentation);
}

Answer<Json> StandInDesktop::desktop_permission_status(const CallingWebview& caller,
                                                       std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(caller, presentation); !verified) {
    return sentence(verified.error());
  }
  return sentence(kUnverified);
}

Answer<void> StandInDesktop::desktop_consent(const CallingWebview& caller, ConsentRequest request) {
  return desktop_return(caller, request.presentation);
}

Answer<Json> StandInDesktop::desktop_pair_pending(const CallingWebview& caller, std::uint64_t presentation) {
  return desktop_permission_status(caller, presentation);
}

bool StandInDesktop::handle_desktop_navigation(std::string_view, std::string_view, std::string_view) {
  return false;
}

Answer<void> StandInDesktop::present_consent_surface() {
  if (!windows_("notch")) {
    return sentence(kOpenWorkspaceFirst);
  }
  return sentence(kConsentNotOpened);
}

void StandInDesktop::place_consent_surface() {}

void StandInDesktop::apply_native_visibility(const local_state::LocalSnapshot&) {}

void StandInDesktop::refresh_desktop_surface() {}

void StandInDesktop::emit_desktop_state(const DesktopStateSnapshot&) {}

}  // namespace velkor_tarvo::desktop

#pragma once

// The desktop consent bridge: pairing, consent, the relay pump and the consent surface's guard,
// behind the shell's Desktop interface.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "connection/company_client.hpp"
#include "desktop/relay_client.hpp"
#include "desktop/service.hpp"
#include "desktop/state.hpp"
#include "support/runtime.hpp"

namespace velkor_tarvo::desktop {

struct DesktopCapabilities {
  bool supported = true;
  bool accessibility = false;
  bool screen_capture = false;
};

// True for all three when the X display opens: without a window manager no window ever has focus.
DesktopCapabilities probe_desktop_capabilities();

using FolderLookup = std::function<std::expected<std::filesystem::path, std::string>()>;
using RelayTransport = std::function<std::optional<RelayReply>(
    const NativeHttp& http, std::string_view endpoint, const Json& body, const support::SecretString* bearer,
    std::size_t reply_cap, std::stop_token stop)>;

// What the app shell does around the consent surface; each may be left empty.
struct SurfaceHooks {
  // Builds the consent webview over the notch for presentation P and then hands it to
  // consent_surface_created; runs on the blocking pool. Empty: the opening fails.
  std::function<void(std::shared_ptr<platform::Window> notch, std::uint64_t presentation)> create_surface;
  // Moves the notch to the workspace presentation (656 x 308) at once.
  std::function<void()> start_notch_morph;
  // Presents the notch again as its page last asked, once the consent surface has closed.
  std::function<void()> reapply_notch_presentation;
  // Tells the notch page its width limit again, once the consent surface is shown.
  std::function<void()> push_width_limit;
};

struct DesktopOptions {
  std::shared_ptr<local_state::LocalState> local_state;
  std::shared_ptr<surface::Surface> surface;
  std::shared_ptr<support::runtime::Runtime> runtime;
  services::WindowLookup windows;
  FolderLookup resource_folder;  // the folder holding "desktop/ovro-driver"; beside the executable when empty
  FolderLookup data_folder;      // the app data folder; the company connection's when empty
  support::runtime::Clock* clock = nullptr;         // the system clock when null
  std::function<std::uint64_t()> random;            // jitter; a fresh UUID's last eight bytes when empty
  std::function<DesktopCapabilities()> probe;       // probe_desktop_capabilities when empty
  connection::CompanyClientOptions client_options;  // the relay client's trust settings
  RelayTransport transport;                         // post_relay when empty
  SurfaceHooks hooks;
  // How many times their own time the relay's time-outs and a driver's start-up run (1: their own, as
  // shipped); a test stretches them with the machine's load when it is not about them.
  double timeout_room = 1;
};

struct BridgeContext;

class DesktopBridge : public Desktop {
 public:
  explicit DesktopBridge(DesktopOptions options);
  ~DesktopBridge() override;

  std::optional<local_state::LocalSnapshot> local_state_snapshot() override;
  bool is_trusted_surface_url(std::string_view webview_label, std::string_view window_label,
                              std::string_view address) const override;
  Answer<void> verify_surface_caller(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<void> desktop_return(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<void> desktop_stop(const CallingWebview& caller, std::uint64_t presentation) override;
  Answer<JsonText> desktop_permissions(const CallingWebview& caller, std::uint64_t presentation,
                                       bool approved) override;
  Answer<JsonText> desktop_permission_status(const CallingWebview& caller,
                                             std::uint64_t presentation) override;
  Answer<void> desktop_consent(const CallingWebview& caller, ConsentRequest request,
                               std::stop_token stop = {}) override;
  Answer<JsonText> desktop_pair_pending(const CallingWebview& caller, std::uint64_t presentation,
                                        std::stop_token stop = {}) override;
  bool handle_desktop_navigation(std::string_view address, std::string_view origin,
                                 std::string_view nonce) override;
  Answer<void> present_consent_surface() override;
  void place_consent_surface() override;
  void apply_native_visibility(const local_state::LocalSnapshot& snapshot) override;
  void refresh_desktop_surface() override;
  void close_for_exit() override;
  void end_for_exit() override;
  std::chrono::milliseconds exit_bound() const override;
  void emit_desktop_state(const DesktopStateSnapshot& snapshot) override;

  void consent_surface_created(std::uint64_t presentation,
                               std::shared_ptr<platform::Webview> created) override;

  const std::shared_ptr<BridgeContext>& context() const { return context_; }

 private:
  std::shared_ptr<BridgeContext> context_;
};

}  // namespace velkor_tarvo::desktop

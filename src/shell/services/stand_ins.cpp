#include "shell/application.hpp"
#include "shell/services/services.hpp"

namespace velkor_tarvo::services {

// Company connection.

Answer<std::string> StandInCompanyAccess::normalize_console_address(std::string_view) const {
  return sentence("La dirección de la consola no es válida.");
}

Answer<std::string> StandInCompanyAccess::console_address(shell::Application&) {
  return sentence("La dirección de la consola no es válida.");
}

Answer<void> StandInCompanyAccess::check_access_key(std::string_view) const {
  return sentence("Introduce la clave VelkorBot que te ha dado tu empresa.");
}

Answer<std::optional<support::SecretString>> StandInCompanyAccess::read_company_access(std::string_view) {
  return sentence("No se pudo leer el acceso guardado en Linux.");
}

Answer<void> StandInCompanyAccess::write_company_access(std::string_view, const support::SecretString&) {
  return sentence("No se pudo guardar el acceso en Linux.");
}

Answer<void> StandInCompanyAccess::delete_company_access(std::string_view) {
  return sentence("No se pudo olvidar el acceso guardado.");
}

Answer<void> StandInCompanyAccess::remember_pending_access(PendingAccessSlot& slot, std::string_view origin) {
  auto guard = slot.lock();
  if (!guard) {
    return sentence("No se pudo recordar el acceso.");
  }
  auto access = std::exchange(**guard, std::nullopt);
  if (!access) {
    return {};
  }
  return write_company_access(origin, *access);
}

Answer<void> StandInCompanyAccess::forget_saved_access(PendingAccessSlot& slot, std::string_view origin) {
  auto guard = slot.lock();
  if (!guard) {
    return sentence("No se pudo olvidar el acceso.");
  }
  (**guard).reset();
  return delete_company_access(origin);
}

void StandInCompanyAccess::cancel_device_links() {
  device_links_.fetch_add(1);
}

std::uint64_t StandInCompanyAccess::device_link_generation() const {
  return device_links_.load();
}

Answer<void> StandInCompanyAccess::link_device(std::string, std::stop_token) {
  return sentence("No se pudo contactar con tu empresa.");
}

Answer<void> StandInCompanyAccess::open_in_default_browser(std::string_view) {
  return sentence("No se pudo abrir la autorización en el navegador.");
}

// Workspace.

namespace {
constexpr const char* kCancelled = "La conexión fue cancelada.";
}

Answer<void> StandInWorkspace::prepare_workspace_connection(shell::Application&, std::string,
                                                            support::SecretString, std::string,
                                                            std::uint64_t) {
  return sentence("No se pudo preparar la conexión de empresa.");
}

void StandInWorkspace::clear_workspace_state(shell::Application& app) {
  if (auto record = app.state<workspace::WorkspaceState>()->record.lock()) {
    (**record).reset();
  }
}

void StandInWorkspace::clear_notification_state(shell::Application& app) {
  auto state = app.state<notifications::NotificationState>();
  state->generation.fetch_add(1);
  if (auto record = state->record.lock()) {
    (*record)->subscription.reset();
  }
}

bool StandInWorkspace::is_current_notification(shell::Application&, std::uint64_t, std::string_view) {
  return false;
}

std::optional<notifications::NotificationSubscription> StandInWorkspace::notification_subscription_if_current(
    shell::Application&, std::uint64_t, std::string_view) {
  return std::nullopt;
}

bool StandInWorkspace::is_workspace_page(std::string_view, std::string_view, std::string_view) const {
  return false;
}

std::optional<std::string> StandInWorkspace::authorize_connector_url(std::string_view, std::string_view,
                                                                     std::string_view) const {
  return std::nullopt;
}

Answer<Json> StandInWorkspace::workspace_handshake(shell::Application&, const CallingWebview&, std::uint8_t,
                                                   std::string) {
  return sentence(kCancelled);
}

Answer<Json> StandInWorkspace::workspace_request(shell::Application&, const CallingWebview&,
                                                 WorkspaceRequest) {
  return sentence(kCancelled);
}

Answer<std::string> StandInWorkspace::workspace_save(shell::Application&, const CallingWebview&, std::string,
                                                     std::string, std::vector<std::uint8_t>) {
  return sentence(kCancelled);
}

Answer<std::string> StandInWorkspace::workspace_share(shell::Application&, const CallingWebview&, std::string,
                                                      std::string, std::vector<std::uint8_t>, std::string) {
  return sentence(kCancelled);
}

Answer<std::string> StandInWorkspace::workspace_notify(shell::Application&, const CallingWebview&,
                                                       std::string, workspace::DeliveryRef, std::string) {
  return sentence(kCancelled);
}

Answer<Json> StandInWorkspace::workspace_notifications(shell::Application&, const CallingWebview&,
                                                       std::string, std::string, std::optional<bool>,
                                                       platform::PageChannel) {
  return sentence(kCancelled);
}

// Driver host.

std::optional<VerifiedDriver> StandInDriverHost::locate_verified_driver_helper(
    const std::filesystem::path& resources) {
  return ovro_driver_sdk::locate_verified_driver_helper(resources);
}

Answer<std::string> StandInDriverHost::screenshot_tool_result(std::string) {
  return sentence("screenshot result unavailable");
}

std::expected<DriverMetadata, std::string> StandInDriverHost::request_daemon_metadata(std::string_view) {
  return std::unexpected("daemon metadata response omitted result");
}

std::expected<Json, std::string> StandInDriverHost::worker_exchange(const Json&) {
  return std::unexpected("worker connection closed");
}

std::expected<Json, std::string> StandInDriverHost::service_session_request(std::string_view, const Json&) {
  return std::unexpected("trusted service connection closed");
}

// Desktop consent bridge.

namespace {
constexpr const char* kUnverified = "No se pudo verificar el permiso local.";
}

std::optional<desktop::local_state::LocalSnapshot> StandInDesktop::local_state_snapshot(
    shell::Application& app) {
  auto record = app.state<desktop::local_state::LocalState>()->record.lock();
  if (!record) {
    return std::nullopt;
  }
  return desktop::local_state::LocalSnapshot{(*record)->consent_surface, {}};
}

bool StandInDesktop::is_trusted_surface_url(std::string_view, std::string_view, std::string_view) const {
  return false;
}

Answer<void> StandInDesktop::verify_surface_caller(shell::Application& app, const CallingWebview& caller,
                                                   std::uint64_t presentation) {
  if (!is_trusted_surface_url(caller.caller.webview_label, caller.caller.window_label, caller.caller.url)) {
    return sentence(kUnverified);
  }
  auto surface = app.state<desktop::surface::Surface>();
  if (!surface->open.load() || surface->generation.load() != presentation) {
    return sentence("Abre el permiso dentro de tu tarvo de VelkorBot.");
  }
  return {};
}

Answer<void> StandInDesktop::desktop_return(shell::Application& app, const CallingWebview& caller,
                                            std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(app, caller, presentation); !verified) {
    return verified;
  }
  return sentence(kUnverified);
}

Answer<void> StandInDesktop::desktop_stop(shell::Application& app, const CallingWebview& caller,
                                          std::uint64_t presentation) {
  return desktop_return(app, caller, presentation);
}

Answer<Json> StandInDesktop::desktop_permissions(shell::Application& app, const CallingWebview& caller,
                                                 std::uint64_t presentation, bool) {
  return desktop_permission_status(app, caller, presentation);
}

Answer<Json> StandInDesktop::desktop_permission_status(shell::Application& app, const CallingWebview& caller,
                                                       std::uint64_t presentation) {
  if (auto verified = verify_surface_caller(app, caller, presentation); !verified) {
    return sentence(verified.error());
  }
  return sentence(kUnverified);
}

Answer<void> StandInDesktop::desktop_consent(shell::Application& app, const CallingWebview& caller,
                                             ConsentRequest request) {
  return desktop_return(app, caller, request.presentation);
}

Answer<Json> StandInDesktop::desktop_pair_pending(shell::Application& app, const CallingWebview& caller,
                                                  std::uint64_t presentation) {
  return desktop_permission_status(app, caller, presentation);
}

bool StandInDesktop::handle_desktop_navigation(shell::Application&, std::string_view, std::string_view,
                                               std::string_view) {
  return false;
}

Answer<void> StandInDesktop::present_consent_surface(shell::Application& app) {
  if (!app.platform().window("notch")) {
    return sentence("Abre primero tu espacio de VelkorBot.");
  }
  return sentence("No se pudo abrir el permiso. Inténtalo otra vez.");
}

void StandInDesktop::place_consent_surface(shell::Application&) {}

void StandInDesktop::apply_native_visibility(shell::Application&,
                                             const desktop::local_state::LocalSnapshot&) {}

void StandInDesktop::refresh_desktop_surface(shell::Application&) {}

void StandInDesktop::emit_desktop_state(shell::Application&, const desktop::DesktopStateSnapshot&) {}

// Local folder sharing.

void StandInLocalFolderSharing::reset_local_folders(shell::Application& app) {
  if (auto record = app.state<local_folders::LocalFolders>()->record.lock()) {
    const auto generation = (*record)->generation + 1;
    **record = local_folders::FoldersRecord{};
    (*record)->generation = generation;
  }
}

void StandInLocalFolderSharing::load_local_folders(shell::Application&, std::string_view) {}

bool StandInLocalFolderSharing::match_folders_window_url(shell::Application&, std::string_view address,
                                                         std::string_view, std::string_view) {
  // Consumed without effect, as an invalid folder address is.
  return address.find("/__velkor-window__/folders-") != std::string_view::npos;
}

void StandInLocalFolderSharing::publish_local_folders(shell::Application&) {}

Answer<void> StandInLocalFolderSharing::share_local_folder(shell::Application&, std::string, std::string,
                                                           std::stop_token) {
  return sentence("La carpeta no está disponible.");
}

// Updater.

bool StandInUpdater::is_update_key_valid(std::string_view) const {
  return false;
}

std::shared_ptr<updater::Runtime> StandInUpdater::new_update_runtime(
    std::string current_version, bool key_valid, bool package_supported,
    std::chrono::steady_clock::time_point start, std::uint64_t seed) {
  auto runtime = std::make_shared<updater::Runtime>();
  if (auto record = runtime->record.lock()) {
    (*record)->current_version = std::move(current_version);
    (*record)->key_valid = key_valid;
    (*record)->package_supported = package_supported;
    (*record)->started = start;
    (*record)->seed = seed;
    (*record)->phase = key_valid && package_supported ? updater::Phase::idle : updater::Phase::unavailable;
  }
  return runtime;
}

void StandInUpdater::set_update_token(shell::Application& app, std::string token) {
  if (auto record = app.state<updater::Runtime>()->record.lock()) {
    (*record)->token = std::move(token);
    (*record)->activity.reset();
  }
}

void StandInUpdater::clear_update_token(shell::Application& app) {
  if (auto record = app.state<updater::Runtime>()->record.lock()) {
    (*record)->token.reset();
    (*record)->activity.reset();
  }
}

std::optional<updater::UpdateControl> StandInUpdater::parse_update_control_url(std::string_view,
                                                                               std::string_view,
                                                                               std::string_view) const {
  return std::nullopt;
}

void StandInUpdater::handle_update_control(shell::Application&, updater::UpdateControl, std::string_view) {}

void StandInUpdater::publish_update_state(shell::Application&) {}

Services stand_in_services() {
  return Services{std::make_shared<StandInCompanyAccess>(),      std::make_shared<StandInWorkspace>(),
                  std::make_shared<StandInDriverHost>(),         std::make_shared<StandInDesktop>(),
                  std::make_shared<StandInLocalFolderSharing>(), std::make_shared<StandInUpdater>()};
}

}  // namespace velkor_tarvo::services

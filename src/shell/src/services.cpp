#include "shell/services.hpp"

#include "build_settings/build_settings.hpp"
#include "connection/company_access.hpp"
#include "desktop/bridge.hpp"
#include "desktop/company_relay.hpp"
#include "desktop/driver_host.hpp"
#include "local_folders/local_folder_service.hpp"
#include "platform/credential_store.hpp"
#include "shell/consent_surface.hpp"
#include "updater/engine.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo::shell {
std::shared_ptr<updater::Updater> make_app_updater(const ServiceContext& context, std::string public_key,
                                                   std::string update_host) {
  auto platform = context.platform;
  auto windows = context.windows;
  auto relaunch = updater::relaunch_through(platform, context.quit_app);
  return updater::make_updater(
      context.states.get<updater::Runtime>(), std::move(public_key), std::move(update_host), context.runtime,
      [windows]() -> std::shared_ptr<platform::Webview> {
        auto notch = windows("notch");
        return notch ? notch->webview() : nullptr;
      },
      [platform]() -> platform::UpdaterService* {
        auto* app = platform();
        return app ? app->updater() : nullptr;
      },
      std::move(relaunch));
}

workspace::WorkspaceOptions workspace_options(const ServiceContext& context) {
  const auto& states = context.states;
  workspace::WorkspaceOptions options;
  options.workspace = states.get<workspace::WorkspaceState>();
  options.notifications = states.get<workspace::NotificationState>();
  options.connection = states.get<connection::ConnectionState>();
  options.runtime = context.runtime;
  options.platform = context.platform;
  options.native = context.native;
  return options;
}

desktop::DesktopOptions desktop_options(const ServiceContext& context) {
  const auto& states = context.states;
  return desktop::DesktopOptions{
      .local_state = states.get<desktop::local_state::LocalState>(),
      .surface = states.get<desktop::surface::Surface>(),
      .runtime = context.runtime,
      .windows = context.windows,
      .hooks = consent_surface_hooks(context.application),
  };
}

Services make_services(const ServiceContext& context) {
  const auto& states = context.states;
  connection::CompanyConnectionOptions company;
  company.runtime = context.runtime;
  return Services{
      std::make_shared<connection::CompanyConnection>(std::move(company)),
      std::make_shared<workspace::WorkspaceService>(workspace_options(context)),
      std::make_shared<desktop::KitDriverHost>(),
      std::make_shared<desktop::DesktopBridge>(desktop_options(context)),
      std::make_shared<local_folders::LocalFolderService>(local_folders::LocalFolderSharingOptions{
          .folders = states.get<local_folders::LocalFolders>(),
          .runtime = context.runtime,
          .windows = context.windows,
          .credentials = platform::system_credential_store(),
          .data_folder = connection::app_data_folder,
          .relay = desktop::make_company_relay(),
          .native = context.native,
      }),
      make_app_updater(context, std::string(build_settings::kUpdatePublicKey),
                       std::string(build_settings::kUpdateHost)),
  };
}

}  // namespace velkor_tarvo::shell

#include "shell/services.hpp"

#include "connection/company_access.hpp"
#include "desktop/bridge.hpp"
#include "desktop/driver_host.hpp"
#include "local_folders/stand_in.hpp"
#include "updater/stand_in.hpp"
#include "workspace/stand_in.hpp"

namespace velkor_tarvo::shell {

Services make_services(const ServiceContext& context) {
  const auto& states = context.states;
  connection::CompanyConnectionOptions company;
  company.runtime = context.runtime;
  return Services{
      std::make_shared<connection::CompanyConnection>(std::move(company)),
      std::make_shared<workspace::StandInWorkspace>(states.get<workspace::WorkspaceState>(),
                                                    states.get<workspace::NotificationState>()),
      std::make_shared<desktop::KitDriverHost>(),
      std::make_shared<desktop::DesktopBridge>(desktop::DesktopOptions{
          .local_state = states.get<desktop::local_state::LocalState>(),
          .surface = states.get<desktop::surface::Surface>(),
          .runtime = context.runtime,
          .windows = context.windows,
      }),
      std::make_shared<local_folders::StandInLocalFolderSharing>(states.get<local_folders::LocalFolders>()),
      std::make_shared<updater::StandInUpdater>(states.get<updater::Runtime>()),
  };
}

}  // namespace velkor_tarvo::shell

#include "shell/services.hpp"

#include "connection/company_access.hpp"
#include "desktop/stand_in.hpp"
#include "local_folders/local_folder_service.hpp"
#include "platform/credential_store.hpp"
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
      std::make_shared<desktop::StandInDriverHost>(),
      std::make_shared<desktop::StandInDesktop>(states.get<desktop::local_state::LocalState>(),
                                                states.get<desktop::surface::Surface>(), context.windows),
      std::make_shared<local_folders::LocalFolderService>(local_folders::LocalFolderSharingOptions{
          states.get<local_folders::LocalFolders>(), context.runtime, context.windows,
          platform::system_credential_store(), connection::app_data_folder}),
      std::make_shared<updater::StandInUpdater>(states.get<updater::Runtime>()),
  };
}

}  // namespace velkor_tarvo::shell

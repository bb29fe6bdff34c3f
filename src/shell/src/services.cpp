#include "shell/services.hpp"

#include <future>

#include "connection/company_access.hpp"
#include "desktop/stand_in.hpp"
#include "local_folders/stand_in.hpp"
#include "build_settings/build_settings.hpp"
#include "updater/engine.hpp"
#include "workspace/stand_in.hpp"

namespace velkor_tarvo::shell {

namespace {

std::shared_ptr<updater::Updater> make_updater(const ServiceContext& context) {
  auto platform = context.platform;
  auto windows = context.windows;
  // The install job runs on the blocking pool; starting the new program and quitting happen on the
  // main thread, and the job learns whether the program started.
  updater::Relaunch relaunch = [platform, quit_app = context.quit_app](const std::filesystem::path& program,
                                                                       std::vector<std::string> args)
      -> std::expected<void, std::string> {
    auto* app = platform();
    if (app == nullptr) {
      return std::unexpected(std::string("the app is not running"));
    }
    auto started = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto result = started->get_future();
    auto queued = app->run_on_main([app, started, quit_app, program, args = std::move(args)]() mutable {
      auto replaced = app->start_replacement(program.string(), std::move(args));
      if (!replaced) {
        started->set_value(std::unexpected(replaced.error().message));
        return;
      }
      started->set_value({});
      quit_app();
    });
    if (!queued) {
      return std::unexpected(queued.error().message);
    }
    return result.get();
  };
  return updater::make_updater(
      context.states.get<updater::Runtime>(), std::string(build_settings::kUpdatePublicKey),
      std::string(build_settings::kUpdateHost), context.runtime,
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

}  // namespace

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
      std::make_shared<local_folders::StandInLocalFolderSharing>(states.get<local_folders::LocalFolders>()),
      make_updater(context),
  };
}

}  // namespace velkor_tarvo::shell

#include "shell/access_requests.hpp"

#include <string_view>

#include "connection/connection_state.hpp"
#include "shell/application.hpp"
#include "shell/texts.hpp"
#include "shell/workspace_windows.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::shell {
namespace {

constexpr std::string_view kSettingsEvent = "document.dispatchEvent(new Event('velkor-settings'))";

// Reports a failure of a detached access item on the setup page.
void report_on_setup_page(const std::weak_ptr<Application>& weak, std::string script) {
  auto app = weak.lock();
  if (!app || !app->attached()) {
    return;
  }
  if (auto main = app->platform().window("main")) {
    if (auto webview = main->webview()) {
      (void)webview->evaluate_script(script);
    }
  }
}

// The texts are the shell's own constants, free of quotes.
std::string status_script(std::string_view text) {
  return "document.getElementById('status').textContent='" + std::string(text) + "'";
}

}  // namespace

void handle_confirm_access(Application& app, const AccessContext& access) {
  auto connection = app.state<connection::ConnectionState>();
  if (!connection->confirm_connection(access.generation, connection::Confirmation::access)) {
    return;
  }
  std::weak_ptr<Application> weak = app.shared_from_this();
  auto company = app.services().company;
  (void)app.runtime().spawn_blocking([weak, connection, company, access] {
    auto written = connection->if_current(
        access.generation, [&] { return company->remember_pending_access(*access.pending, access.origin); });
    if (written && !*written) {
      support::log::get("velkor_tarvo::shell")->warn("a confirmed access key was not remembered");
      report_on_setup_page(weak, std::string(kSettingsEvent) + ";" + status_script(kRememberFailedStatus));
    }
  });
}

void handle_sign_out(Application& app, const AccessContext& access) {
  auto connection = app.state<connection::ConnectionState>();
  const auto ended = connection->end_connection_if_current(access.generation);
  if (!ended.done) {
    return;
  }
  return_to_setup(app, ended.generation);
  std::weak_ptr<Application> weak = app.shared_from_this();
  auto company = app.services().company;
  (void)app.runtime().spawn_blocking([weak, connection, company, access, generation = ended.generation] {
    auto forgotten = connection->if_current(
        generation, [&] { return company->forget_saved_access(*access.pending, access.origin); });
    if (forgotten && !*forgotten) {
      support::log::get("velkor_tarvo::shell")
          ->warn("the saved access key was not forgotten after a sign-out");
      report_on_setup_page(weak, status_script(kForgetFailedStatus));
    }
  });
}

}  // namespace velkor_tarvo::shell

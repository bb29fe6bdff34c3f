#include "shell/access_requests.hpp"

#include "connection/connection_state.hpp"
#include "shell/application.hpp"
#include "shell/credential_reports.hpp"
#include "shell/workspace_windows.hpp"

namespace velkor_tarvo::shell {

void handle_confirm_access(Application& app, const AccessContext& access) {
  auto connection = app.state<connection::ConnectionState>();
  if (!connection->confirm_connection(access.generation, connection::Confirmation::access)) {
    return;
  }
  remember_confirmed_access(app, access.generation, access.pending, access.origin);
}

void handle_sign_out(Application& app, const AccessContext& access) {
  auto connection = app.state<connection::ConnectionState>();
  const auto ended = connection->end_connection_if_current(access.generation);
  if (!ended.done) {
    return;
  }
  return_to_setup(app, ended.generation);
  forget_access_after_sign_out(app, ended.generation, access.pending, access.origin);
}

}  // namespace velkor_tarvo::shell

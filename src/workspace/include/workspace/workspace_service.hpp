#pragma once

// The workspace service the app wires in: the open console's connection and handshake, the request
// proxy, deliveries and notices, over the app's managed states.

#include <chrono>
#include <functional>
#include <memory>

#include "connection/connection_state.hpp"
#include "native/service.hpp"
#include "platform/app.hpp"
#include "support/runtime.hpp"
#include "workspace/notice_delivery.hpp"
#include "workspace/request_proxy.hpp"
#include "workspace/service.hpp"
#include "workspace/state.hpp"
#include "workspace/workspace_connection.hpp"

namespace velkor_tarvo::workspace {

struct WorkspaceOptions {
  std::shared_ptr<WorkspaceState> workspace;
  std::shared_ptr<NotificationState> notifications;
  std::shared_ptr<connection::ConnectionState> connection;
  std::shared_ptr<support::runtime::Runtime> runtime;
  // The framework app once it runs, else nullptr.
  std::function<platform::App*()> platform;
  // The app's native side: the save dialog and the system share, run on its main thread.
  std::shared_ptr<native::NativeSide> native;
  ClientBuilder build_client = default_client_builder();
  std::shared_ptr<NoticePlatform> notices = system_notice_platform();
  // The monotonic clock of the notices' interval.
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
};

class WorkspaceService : public Workspace {
 public:
  explicit WorkspaceService(WorkspaceOptions options);

  Answer<void> prepare_workspace_connection(std::string origin, support::SecretString access,
                                            std::string nonce, std::uint64_t generation) override;
  void clear_workspace_state() override;
  void clear_notification_state() override;
  bool is_workspace_page(std::string_view window_label, std::string_view webview_label,
                         std::string_view address) const override;
  std::optional<std::string> authorize_connector_url(std::string_view origin, std::string_view address,
                                                     std::string_view nonce) const override;
  Answer<JsonText> workspace_handshake(const CallingWebview& caller, std::uint8_t protocol,
                                       std::string ui_version) override;
  Answer<JsonText> workspace_request(const CallingWebview& caller, WorkspaceRequest request,
                                     std::stop_token stop) override;
  Answer<std::string> workspace_save(const CallingWebview& caller, std::string nonce, std::string name,
                                     std::vector<std::uint8_t> bytes, std::stop_token stop) override;
  Answer<JsonText> workspace_share(const CallingWebview& caller, std::string nonce, std::string name,
                                   std::vector<std::uint8_t> bytes, std::string sha256,
                                   std::stop_token stop) override;
  Answer<JsonText> workspace_notify(const CallingWebview& caller, std::string nonce, DeliveryRef reference,
                                    std::string language, std::stop_token stop) override;
  Answer<JsonText> workspace_notifications(const CallingWebview& caller, std::string nonce,
                                           std::string worker_id, std::optional<bool> enabled,
                                           platform::PageChannel review, std::stop_token stop) override;

 protected:
  const WorkspaceOptions& options() const { return options_; }

 private:
  WorkspaceOptions options_;
  ByteBudget budget_{kWorkspaceHeldBytesCap};
};

}  // namespace velkor_tarvo::workspace

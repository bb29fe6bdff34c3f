// The notice commands: the page's notification settings and the notice of a finished delivery.

#include "native/texts.hpp"
#include "native/work_items.hpp"
#include "workspace/notification_state.hpp"
#include "workspace/texts.hpp"
#include "workspace/workspace_service.hpp"

namespace velkor_tarvo::workspace {
namespace {

using services::sentence;

// The company id that "/hosted/me" names for this worker, looked up on `connection`.
Answer<std::string> company_of_worker(const WorkspaceOptions& options, const WorkspaceConnection& connection,
                                      std::string_view worker_id, std::stop_token stop) {
  auto me =
      workspace_get_json(*options.workspace, *options.connection, connection, "/hosted/me", std::move(stop));
  if (!me) {
    return sentence(me.error());
  }
  auto company = verify_worker_identity(*me, worker_id);
  if (!company) {
    return sentence(company.error());
  }
  return std::move(*company);
}

NoticeStates notice_states(const WorkspaceOptions& options) {
  return NoticeStates{options.connection, options.notifications, options.notices};
}

}  // namespace

Answer<JsonText> WorkspaceService::workspace_notifications(const CallingWebview& caller, std::string nonce,
                                                           std::string worker_id, std::optional<bool> enabled,
                                                           platform::PageChannel review,
                                                           std::stop_token stop) {
  const auto& o = options();
  const auto started = o.notifications->generation.load();
  auto connection = workspace_connection_for_page(*o.workspace, *o.connection, caller);
  if (!connection) {
    return sentence(connection.error());
  }
  const auto connection_generation = connection->generation;
  if (auto current = current_workspace_connection(*o.workspace, *o.connection, connection_generation, nonce);
      !current) {
    return sentence(current.error());
  }
  if (!o.notices->supported()) {
    // Nothing is asked of the company and the notification state stays as it is.
    return JsonText{serialize_notification_settings(kPlatformNotificationSettings)};
  }
  const bool wanted = enabled.value_or(false);
  if (auto verified = company_of_worker(o, *connection, worker_id, stop); !verified) {
    return sentence(verified.error());
  }
  if (!is_notification_generation(*o.notifications, started)) {
    return sentence(kNoticeRequestCancelled);
  }
  auto permission = query_notification_permission(*o.notices, *o.notifications, *o.connection, started,
                                                  connection_generation, wanted);
  if (!permission) {
    return sentence(permission.error());
  }
  if (auto current = current_workspace_connection(*o.workspace, *o.connection, connection_generation, nonce);
      !current) {
    return sentence(current.error());
  }
  auto company = company_of_worker(o, *connection, worker_id, stop);
  if (!company) {
    return sentence(company.error());
  }
  const bool authorized = *permission == NotificationPermission::authorized;
  if (!authorized) {
    drop_notification_subscription(*o.notifications, connection_generation);
  }
  if (wanted && authorized) {
    auto channel = std::make_shared<const ReviewChannel>(ReviewChannel{caller.webview, review});
    auto registered = register_notification_subscription(
        *o.notices, *o.notifications,
        NotificationKey{nonce, worker_id, std::move(*company), std::move(channel), connection_generation,
                        started},
        o.clock());
    if (!registered) {
      return sentence(registered.error());
    }
  }
  return JsonText{serialize_notification_settings(NotificationSettings{
      true, has_notification_subscription(*o.notifications, connection_generation, worker_id), *permission})};
}

Answer<JsonText> WorkspaceService::workspace_notify(const CallingWebview& caller, std::string nonce,
                                                    DeliveryRef reference, std::string language,
                                                    std::stop_token stop) {
  const auto& o = options();
  auto connection = workspace_connection_for_page(*o.workspace, *o.connection, caller);
  if (!connection) {
    return sentence(connection.error());
  }
  const auto connection_generation = connection->generation;
  if (auto current = current_workspace_connection(*o.workspace, *o.connection, connection_generation, nonce);
      !current) {
    return sentence(current.error());
  }
  if (!is_valid_reference(reference) || (language != "es" && language != "en")) {
    return sentence(kNoticeReferenceInvalid);
  }
  auto key =
      notification_subscription_if_current(*o.notifications, connection_generation, reference.worker_id);
  if (!key || !admit_workspace_notice(*o.notifications, connection_generation, reference, o.clock())) {
    return JsonText{serialize_notify_result(NotifyResult::ignored)};
  }
  // From here on the notice counts as shown, whatever happens below.
  auto permission = query_notification_permission(*o.notices, *o.notifications, *o.connection, std::nullopt,
                                                  connection_generation, false);
  if (!permission) {
    return sentence(permission.error());
  }
  if (*permission != NotificationPermission::authorized) {
    drop_notification_subscription(*o.notifications, connection_generation);
    return sentence(kNoticesNotAuthorized);
  }
  const auto still_current = [&] { return is_current_notification(*o.notifications, *key); };
  if (key->worker_id != reference.worker_id || !still_current()) {
    return sentence(kConnectionCancelled);
  }
  auto lookups =
      current_workspace_connection(*o.workspace, *o.connection, key->connection_generation, key->nonce);
  if (!lookups) {
    return sentence(lookups.error());
  }
  if (!still_current()) {
    return sentence(kConnectionCancelled);
  }
  auto me = workspace_get_json(*o.workspace, *o.connection, *lookups, "/hosted/me", stop);
  if (!me) {
    return sentence(me.error());
  }
  auto company = verify_worker_identity(*me, key->worker_id);
  if (!company) {
    return sentence(company.error());
  }
  if (*company != key->company_id || !still_current()) {
    return sentence(kConnectionCancelled);
  }
  auto session = workspace_get_json(*o.workspace, *o.connection, *lookups,
                                    "/hosted/sessions/" + reference.session_id, stop);
  if (!session) {
    return sentence(session.error());
  }
  if (!still_current()) {
    return sentence(kConnectionCancelled);
  }
  auto page = workspace_get_json(
      *o.workspace, *o.connection, *lookups,
      "/hosted/task-page?task_id=" + reference.task_id + "&session_id=" + reference.session_id + "&limit=1",
      stop);
  if (!page) {
    return sentence(page.error());
  }
  if (!still_current()) {
    return sentence(kConnectionCancelled);
  }
  auto outcome = confirm_delivery(reference, *me, *session, *page);
  if (!outcome) {
    return sentence(outcome.error());
  }
  auto* app = o.platform ? o.platform() : nullptr;
  if (app == nullptr) {
    return sentence(native::kNoticeNotPrepared);
  }
  auto channel = std::make_shared<support::runtime::Channel<native::NoticeOutcome>>(1);
  WorkspaceNotice notice{*key,
                         std::move(reference),
                         make_notice_tag(),
                         std::move(language),
                         *outcome,
                         std::make_shared<native::NoticeSender>(channel)};
  auto posted = app->run_on_main([states = notice_states(o), notice = std::move(notice)]() mutable {
    show_notice_on_main(states, std::move(notice));
  });
  if (!posted) {
    return sentence(native::kNoticeNotPrepared);
  }
  auto waited = o.runtime->spawn_blocking([channel] { return native::await_notice_outcome(*channel); });
  auto answered = native::await_item(std::move(waited), native::kNoticeNotConfirmed, stop);
  if (!answered) {
    return sentence(answered.error());
  }
  return JsonText{serialize_notify_result(NotifyResult::submitted)};
}

}  // namespace velkor_tarvo::workspace

#include "shell/credential_reports.hpp"

#include "connection/connection_state.hpp"
#include "native/texts.hpp"
#include "native/work_items.hpp"
#include "notch/notch.hpp"
#include "shell/application.hpp"

namespace velkor_tarvo::shell {
namespace {

using Report = void (*)(Application&, std::uint64_t);

native::CredentialItem credential_item(Application& app, std::uint64_t generation,
                                       std::shared_ptr<connection::PendingAccessSlot> slot,
                                       std::string origin, Report report) {
  std::weak_ptr<Application> weak = app.shared_from_this();
  return native::CredentialItem{app.state<connection::ConnectionState>(),
                                generation,
                                std::move(slot),
                                app.services().company,
                                std::move(origin),
                                [weak, generation, report] {
                                  auto self = weak.lock();
                                  if (!self || !self->attached()) {
                                    return;
                                  }
                                  (void)self->platform().run_on_main([weak, generation, report] {
                                    if (auto alive = weak.lock()) {
                                      report(*alive, generation);
                                    }
                                  });
                                }};
}

std::string status_script(std::string_view text) {
  return "document.getElementById('status').textContent='" + std::string(text) + "'";
}

}  // namespace

void report_forget_failure(Application& app, std::uint64_t generation) {
  if (!app.state<connection::ConnectionState>()->connection_is_current(generation)) {
    return;
  }
  auto main = app.platform().window("main");
  if (!main) {
    return;
  }
  if (auto webview = main->webview()) {
    (void)webview->evaluate_script(status_script(native::kForgetFailedStatus));
  }
}

void report_remember_failure(Application& app, std::uint64_t generation) {
  if (!app.state<connection::ConnectionState>()->connection_is_current_and_live(generation)) {
    return;
  }
  app.state<notch::MorphState>()->setup_expanded.exchange(true);
  if (auto notch = app.platform().window("notch")) {
    (void)notch::set_notch_visible(*notch, false);
  }
  auto main = app.platform().window("main");
  if (!main) {
    return;
  }
  (void)notch::set_notch_visible(*main, true);
  if (auto webview = main->webview()) {
    (void)webview->evaluate_script("document.dispatchEvent(new Event('velkor-settings'));" +
                                   status_script(native::kRememberFailedStatus));
  }
}

void remember_confirmed_access(Application& app, std::uint64_t generation,
                               std::shared_ptr<connection::PendingAccessSlot> slot, std::string origin) {
  native::remember_confirmed_access(
      app.runtime(),
      credential_item(app, generation, std::move(slot), std::move(origin), report_remember_failure));
}

void forget_access_after_sign_out(Application& app, std::uint64_t generation,
                                  std::shared_ptr<connection::PendingAccessSlot> slot, std::string origin) {
  native::forget_access_after_sign_out(
      app.runtime(),
      credential_item(app, generation, std::move(slot), std::move(origin), report_forget_failure));
}

}  // namespace velkor_tarvo::shell

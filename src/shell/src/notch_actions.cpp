#include "shell/notch_actions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "connection/connection_state.hpp"
#include "desktop/state.hpp"
#include "shell/application.hpp"
#include "shell/special_addresses.hpp"
#include "shell/texts.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::notch {
namespace {

struct Named {
  std::string_view name;
  NotchAction action;
};

constexpr NotchAction present(Presentation kind, bool animate) {
  return {NotchCommand::present, kind, 0, animate};
}

// In the order the names are tried.
constexpr std::array<Named, 18> kNames = {{
    {"open-chat", {NotchCommand::open_chat}},
    {"open-delivery", {NotchCommand::open_delivery}},
    {"settings", {NotchCommand::settings}},
    {"notification-settings", {NotchCommand::notification_settings}},
    {"peek", present(Presentation::peek, true)},
    {"compact", present(Presentation::compact, true)},
    {"notice", present(Presentation::notice, true)},
    {"expand", present(Presentation::expand, true)},
    {"card", present(Presentation::card, true)},
    {"workspace", present(Presentation::workspace, true)},
    {"review", present(Presentation::review, true)},
    {"peek-instant", present(Presentation::peek, false)},
    {"compact-instant", present(Presentation::compact, false)},
    {"notice-instant", present(Presentation::notice, false)},
    {"expand-instant", present(Presentation::expand, false)},
    {"card-instant", present(Presentation::card, false)},
    {"workspace-instant", present(Presentation::workspace, false)},
    {"review-instant", present(Presentation::review, false)},
}};

constexpr std::string_view kInstant = "-instant";
constexpr std::string_view kSettingsEvent = "document.dispatchEvent(new Event('velkor-settings'))";

std::optional<NotchAction> parse_fit(std::string_view rest) {
  if (!rest.starts_with("fit-")) {
    return std::nullopt;
  }
  rest.remove_prefix(4);
  bool animate = true;
  if (rest.size() >= 8 && rest.ends_with(kInstant)) {
    rest.remove_suffix(kInstant.size());
    animate = false;
  }
  if (rest.empty() || rest.size() > 3 ||
      !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned height = 0;
  std::from_chars(rest.data(), rest.data() + rest.size(), height);
  if (height < 168 || height > 560) {
    return std::nullopt;
  }
  return NotchAction{NotchCommand::present, Presentation::fit, static_cast<std::uint16_t>(height), animate};
}

void evaluate(const std::shared_ptr<platform::Window>& window, std::string_view script) {
  if (auto webview = window ? window->webview() : nullptr) {
    (void)webview->evaluate_script(std::string(script));
  }
}

void show_settings(shell::Application& app) {
  auto morph = app.state<MorphState>();
  morph->setup_expanded.exchange(true);
  auto& platform = app.platform();
  if (auto main = platform.window("main")) {
    if (push_width_limit(*main)) {
      const std::uint64_t n = morph->generation->fetch_add(1) + 1;
      if (auto frame = place_notch(*main, 256, 32)) {
        apply_notch_frame(app, main, *frame, n);
      }
    }
    evaluate(main, kShownAnnouncement);
    (void)main->show();
    evaluate(main, kSettingsEvent);
    (void)main->focus();
  }
  if (auto notch = platform.window("notch")) {
    evaluate(notch, kHiddenAnnouncement);
    (void)notch->hide();
  }
}

// Reports a failure of a detached access item on the setup page.
void report_on_setup_page(const std::weak_ptr<shell::Application>& weak, std::string script) {
  auto app = weak.lock();
  if (!app || !app->attached()) {
    return;
  }
  if (auto main = app->platform().window("main")) {
    evaluate(main, script);
  }
}

// The texts are the shell's own constants, free of quotes.
std::string status_script(std::string_view text) {
  return "document.getElementById('status').textContent='" + std::string(text) + "'";
}

}  // namespace

std::optional<NotchAction> parse_notch_action(const support::url::Url& origin,
                                              const support::url::Url& address) {
  auto rest = shell::window_path_rest(origin, address, "");
  if (!rest) {
    return std::nullopt;
  }
  if (auto fit = parse_fit(*rest)) {
    return fit;
  }
  for (const auto& named : kNames) {
    if (*rest == named.name) {
      return named.action;
    }
  }
  return std::nullopt;
}

std::optional<AccessRequest> match_access_address(const support::url::Url& origin,
                                                  const support::url::Url& address) {
  auto rest = shell::window_path_rest(origin, address, "");
  if (!rest) {
    return std::nullopt;
  }
  if (*rest == "confirm-access") {
    return AccessRequest::confirm_access;
  }
  if (*rest == "sign-out") {
    return AccessRequest::sign_out;
  }
  return std::nullopt;
}

void perform_notch_action(shell::Application& app, const NotchAction& action) {
  auto morph = app.state<MorphState>();
  if (app.state<desktop::surface::Surface>()->open.load()) {
    // The consent surface keeps the notch; the latest wish is applied when it closes.
    if (action.is_presentation()) {
      store_notch_presentation(*morph, action.kind, action.fit_height);
    }
    return;
  }
  auto& platform = app.platform();
  switch (action.command) {
    case NotchCommand::open_chat:
    case NotchCommand::open_delivery: {
      store_notch_presentation(*morph, Presentation::workspace, 0);
      auto notch = platform.window("notch");
      if (!notch) {
        return;
      }
      start_notch_morph(app, notch, Presentation::workspace, 0, false);
      evaluate(notch, kShownAnnouncement);
      (void)notch->show();
      focus_notch_window(app, notch);
      if (action.command == NotchCommand::open_delivery) {
        evaluate(notch, "window.dispatchEvent(new Event('velkor-open-delivery'))");
      }
      return;
    }
    case NotchCommand::present: {
      store_notch_presentation(*morph, action.kind, action.fit_height);
      morph->presented.exchange(true);
      if (morph->setup_expanded.load()) {
        return;
      }
      auto notch = platform.window("notch");
      if (!notch) {
        return;
      }
      start_notch_morph(app, notch, action.kind, action.fit_height, action.animate);
      if (auto main = platform.window("main")) {
        (void)set_notch_visible(*main, false);
      }
      return;
    }
    case NotchCommand::settings:
      show_settings(app);
      return;
    case NotchCommand::notification_settings:
      // This desktop has no notification settings page to open: the address is consumed.
      return;
  }
}

void handle_confirm_access(shell::Application& app, const AccessContext& access) {
  auto connection = app.state<connection::ConnectionState>();
  if (!connection->confirm_connection(access.generation, connection::Confirmation::access)) {
    return;
  }
  std::weak_ptr<shell::Application> weak = app.shared_from_this();
  auto company = app.services().company;
  (void)app.runtime().spawn_blocking([weak, connection, company, access] {
    auto written = connection->if_current(
        access.generation, [&] { return company->remember_pending_access(*access.pending, access.origin); });
    if (written && !*written) {
      support::log::get("velkor_tarvo::shell")->warn("a confirmed access key was not remembered");
      report_on_setup_page(weak,
                           std::string(kSettingsEvent) + ";" + status_script(shell::kRememberFailedStatus));
    }
  });
}

void handle_sign_out(shell::Application& app, const AccessContext& access) {
  auto connection = app.state<connection::ConnectionState>();
  const auto ended = connection->end_connection_if_current(access.generation);
  if (!ended.done) {
    return;
  }
  return_to_setup(app, ended.generation);
  std::weak_ptr<shell::Application> weak = app.shared_from_this();
  auto company = app.services().company;
  (void)app.runtime().spawn_blocking([weak, connection, company, access, generation = ended.generation] {
    auto forgotten = connection->if_current(
        generation, [&] { return company->forget_saved_access(*access.pending, access.origin); });
    if (forgotten && !*forgotten) {
      support::log::get("velkor_tarvo::shell")
          ->warn("the saved access key was not forgotten after a sign-out");
      report_on_setup_page(weak, status_script(shell::kForgetFailedStatus));
    }
  });
}

}  // namespace velkor_tarvo::notch

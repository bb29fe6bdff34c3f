#include "notch/notch_actions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "notch/page_addresses.hpp"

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

void show_settings(Host& app) {
  auto morph = app.morph_state();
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

}  // namespace

std::optional<NotchAction> parse_notch_action(const support::url::Url& origin,
                                              const support::url::Url& address) {
  auto rest = window_path_rest(origin, address, "");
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
  auto rest = window_path_rest(origin, address, "");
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

void perform_notch_action(Host& app, const NotchAction& action) {
  auto morph = app.morph_state();
  if (app.consent_surface_open()) {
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

}  // namespace velkor_tarvo::notch

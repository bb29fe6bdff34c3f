#include "shell/second_instance.hpp"

#include "notch/notch.hpp"
#include "shell/application.hpp"
#include "support/log.hpp"

namespace velkor_tarvo::shell {

void on_second_instance(Application& app) {
  support::log::get("velkor_tarvo::shell")->debug("a later launch was handed over");
  auto surface = app.state<desktop::surface::Surface>();
  if (surface->open.load()) {
    app.services().desktop->place_consent_surface();
    return;
  }
  auto& platform = app.platform();
  auto main = platform.window("main");
  const bool main_visible = main ? main->is_visible().value_or(true) : false;
  auto morph = app.state<notch::MorphState>();
  const bool choose_notch = morph->presented.load() && !main_visible && !morph->setup_expanded.load() &&
                            platform.window("notch") != nullptr;
  if (choose_notch) {
    notch::reapply_notch_presentation(app);
  }
  if (auto chosen = choose_notch ? platform.window("notch") : main) {
    if (auto webview = chosen->webview()) {
      (void)webview->evaluate_script(std::string(notch::kShownAnnouncement));
    }
    (void)chosen->show();
    (void)chosen->focus();
  }
  if (choose_notch) {
    if (auto notch_window = platform.window("notch")) {
      notch::focus_notch_window(app, notch_window);
      if (auto webview = notch_window->webview()) {
        (void)webview->evaluate_script(
            "window.dispatchEvent(new Event('velkor-open-chat'));window.dispatchEvent(new "
            "CustomEvent('velkor-open-panel',{detail:{ask:''}}))");
      }
    }
  }
}

}  // namespace velkor_tarvo::shell

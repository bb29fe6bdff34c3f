#include "shell/consent_surface.hpp"

#include "desktop/state.hpp"
#include "notch/notch.hpp"
#include "shell/application.hpp"

namespace velkor_tarvo::shell {

std::string consent_presentation_script(std::uint64_t presentation) {
  return "Object.defineProperty(window,'__VELKOR_DESKTOP_PRESENTATION',{value:" +
         std::to_string(presentation) + ",writable:false,configurable:false});";
}

void create_consent_surface(Application& app, const std::shared_ptr<platform::Window>& notch,
                            std::uint64_t generation) {
  auto surface = app.state<desktop::surface::Surface>();
  auto desktop = app.services().desktop;
  platform::Result<std::shared_ptr<platform::Webview>> consent = platform::fail("the notch window is gone");
  if (notch) {
    auto inner = notch->inner_size();
    auto scale = notch->scale_factor();
    if (inner && scale && *scale > 0) {
      platform::WebviewConfig config;
      config.label = "desktop-consent";
      config.options.url = "desktop-consent.html";
      config.options.initialization_scripts.push_back(consent_presentation_script(generation));
      config.options.on_navigation = [desktop](const std::string& address) {
        return desktop->is_trusted_surface_url("desktop-consent", "notch", address);
      };
      config.options.on_new_window = [](const std::string&) {};
      consent =
          notch->add_child_webview(std::move(config), platform::LogicalPosition{0, 0},
                                   platform::LogicalSize{inner->width / *scale, inner->height / *scale});
    } else {
      consent = platform::fail("the notch window's size is unknown");
    }
  }
  if (!consent) {
    if (surface->generation.load() == generation) {
      desktop->refresh_desktop_surface();
    }
    surface->opening.exchange(false);
    return;
  }
  // Checked and acted on in one main-thread turn: a close arriving in between cannot leave the notch
  // with its workspace hidden and no consent page over it.
  std::weak_ptr<Application> weak = app.shared_from_this();
  auto view = *consent;
  auto queued = app.platform().run_on_main([weak, surface, notch, view, generation] {
    if (!surface->open.load() || surface->generation.load() != generation) {
      (void)view->close();
      surface->opening.exchange(false);
      return;
    }
    if (auto workspace = notch->webview()) {
      (void)workspace->evaluate_script(std::string(notch::kHiddenAnnouncement));
      (void)workspace->hide();
    }
    (void)view->show();
    (void)view->focus();
    (void)notch->show();
    (void)notch->focus();
    (void)notch::push_width_limit(*notch);
    surface->opening.exchange(false);
  });
  if (!queued) {
    (void)view->close();
    surface->opening.exchange(false);
  }
}

}  // namespace velkor_tarvo::shell

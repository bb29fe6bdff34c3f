#include "shell/consent_surface.hpp"

#include "desktop/state.hpp"
#include "notch/notch.hpp"
#include "shell/application.hpp"

namespace velkor_tarvo::shell {
namespace {

// The application while its framework app runs, else none.
std::shared_ptr<Application> running(const std::weak_ptr<Application>& weak) {
  auto app = weak.lock();
  return app && app->attached() ? app : nullptr;
}

}  // namespace

std::string consent_presentation_script(std::uint64_t presentation) {
  return "Object.defineProperty(window,'__VELKOR_DESKTOP_PRESENTATION',{value:" +
         std::to_string(presentation) + ",writable:false,configurable:false});";
}

void create_consent_surface(Application& app, const std::shared_ptr<platform::Window>& notch,
                            std::uint64_t generation) {
  auto desktop = app.services().desktop;
  platform::Result<std::shared_ptr<platform::Webview>> consent = platform::fail("the notch window is gone");
  if (notch) {
    platform::WebviewConfig config;
    config.label = "desktop-consent";
    config.options.url = "desktop-consent.html";
    config.options.initialization_scripts.push_back(consent_presentation_script(generation));
    config.options.on_navigation = [desktop](const std::string& address) {
      return desktop->is_trusted_surface_url("desktop-consent", "notch", address);
    };
    config.options.on_new_window = [](const std::string&) {};
    // The view covers the notch from its corner and follows the notch's size: the move to the
    // workspace presentation is only queued when this runs, so a size read here would be the old one.
    consent = notch->add_child_webview(std::move(config), platform::LogicalPosition{0, 0});
  }
  if (!consent) {
    desktop->consent_surface_created(generation, nullptr);
    return;
  }
  // The bridge checks the surface and acts in one main-thread turn: a close arriving in between
  // cannot leave the notch with its workspace hidden and no consent page over it.
  auto view = *consent;
  auto queued = app.platform().run_on_main(
      [desktop, view, generation] { desktop->consent_surface_created(generation, view); });
  if (!queued) {
    (void)view->close();
    desktop->consent_surface_created(generation, nullptr);
  }
}

desktop::SurfaceHooks consent_surface_hooks(std::weak_ptr<Application> app) {
  desktop::SurfaceHooks hooks;
  hooks.create_surface = [app](std::shared_ptr<platform::Window> notch, std::uint64_t presentation) {
    if (auto self = running(app)) {
      create_consent_surface(*self, notch, presentation);
    } else if (auto gone = app.lock()) {
      gone->services().desktop->consent_surface_created(presentation, nullptr);
    }
  };
  hooks.start_notch_morph = [app] {
    if (auto self = running(app)) {
      if (auto notch = self->platform().window("notch")) {
        notch::start_notch_morph(*self, notch, notch::Presentation::workspace, 0, false);
      }
    }
  };
  hooks.reapply_notch_presentation = [app] {
    if (auto self = running(app)) {
      notch::reapply_notch_presentation(*self);
    }
  };
  hooks.push_width_limit = [app] {
    if (auto self = running(app)) {
      if (auto notch = self->platform().window("notch")) {
        (void)notch::push_width_limit(*notch);
      }
    }
  };
  return hooks;
}

}  // namespace velkor_tarvo::shell

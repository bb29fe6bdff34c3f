#include "bridge_context.hpp"
#include "desktop/texts.hpp"
#include "support/log.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::desktop {
namespace {

constexpr std::string_view kConsentLabel = "desktop-consent";
constexpr std::string_view kTrustedSurfaceAddress = "velkor://localhost/desktop-consent.html";
constexpr std::string_view kNativeVisible =
    "Object.defineProperty(window,'__VELKOR_NATIVE_VISIBLE',{value:true,writable:false,configurable:true});"
    "window.dispatchEvent(new Event('velkor-native-visibility'));";

void logged(std::string_view what, const platform::Result<void>& result) {
  if (!result) {
    support::log::get("velkor_tarvo::desktop")->debug("{} failed", what);
  }
}

std::shared_ptr<platform::Webview> consent_webview(const BridgeContext& context) {
  auto notch = context.window("notch");
  if (!notch) {
    return nullptr;
  }
  for (auto& webview : notch->webviews()) {
    if (webview && webview->label() == kConsentLabel) {
      return webview;
    }
  }
  return nullptr;
}

}  // namespace

bool is_trusted_surface_address(std::string_view webview_label, std::string_view window_label,
                                std::string_view address) {
  if (webview_label != kConsentLabel || window_label != "notch") {
    return false;
  }
  auto url = support::url::parse(address, {.allow_any_scheme = true});
  // The serialisation is what the page was loaded at: any port, credentials, query or fragment
  // (even an empty one) makes it differ.
  return url && url->href() == kTrustedSurfaceAddress;
}

SurfaceClose begin_surface_close(const BridgeContext& context) {
  auto& surface = context.surface();
  surface.open.store(true);
  SurfaceClose close;
  close.presentation = surface.generation.fetch_add(1) + 1;
  close.consent_webview = consent_webview(context);
  if (auto slot = surface.notch.lock()) {
    close.notch_window = (**slot).lock();
  }
  return close;
}

void apply_native_visibility(const BridgeContext& context, const SurfaceClose& close) {
  auto& surface = context.surface();
  if (close.consent_webview) {
    logged("closing the consent webview", close.consent_webview->close());
  }
  if (surface.generation.load() == close.presentation && close.notch_window) {
    if (auto own = close.notch_window->webview()) {
      logged("showing the notch page", own->show());
      logged("telling the notch page", own->evaluate_script(std::string(kNativeVisible)));
    }
    if (context.options.hooks.reapply_notch_presentation) {
      context.options.hooks.reapply_notch_presentation();
    }
    logged("focusing the notch", close.notch_window->focus());
    if (auto own = close.notch_window->webview()) {
      logged("focusing the notch page", own->focus());
    }
  }
  auto record = context.local().record.lock();
  if (!record) {
    return;
  }
  if (surface.generation.load() == close.presentation) {
    if (auto slot = surface.notch.lock()) {
      (*slot)->reset();
    }
    if (surface.generation.load() == close.presentation) {
      surface.open.store(false);
    }
  }
}

Answer<void> open_consent_surface(const std::shared_ptr<BridgeContext>& shared) {
  const BridgeContext& context = *shared;
  auto notch = context.window("notch");
  if (!notch || !notch->webview()) {
    return services::sentence(kOpenWorkspaceFirst);
  }
  auto& surface = context.surface();
  if (surface.opening.exchange(true)) {
    return services::sentence(kWaitForOpening);
  }
  if (surface.open.exchange(true)) {
    surface.opening.store(false);
    return services::sentence(kAlreadyOpen);
  }
  const std::uint64_t presentation = surface.generation.fetch_add(1) + 1;
  {
    auto slot = surface.notch.lock();
    if (!slot) {
      std::uint64_t expected = presentation;
      if (surface.generation.compare_exchange_strong(expected, presentation + 1)) {
        surface.open.store(false);
      }
      surface.opening.store(false);
      return services::sentence(kConsentNotOpened);
    }
    **slot = notch;
  }
  if (context.options.hooks.start_notch_morph) {
    context.options.hooks.start_notch_morph();
  }
  if (auto main = context.window("main")) {
    logged("hiding the main window", main->hide());
  }
  if (auto create = context.options.hooks.create_surface) {
    auto task = context.options.runtime->spawn_blocking(
        [create = std::move(create), notch, presentation] { create(notch, presentation); });
    if (task.ready()) {
      // Ended before any thread took it (none could be made): the opening ends as a failed creation.
      if (auto ended = task.get();
          !ended && ended.error().kind == support::runtime::TaskErrorKind::cancelled) {
        consent_surface_created(shared, presentation, nullptr);
      }
    }
  } else {
    // Nothing in this build makes the consent webview: the opening ends as a failed creation.
    consent_surface_created(shared, presentation, nullptr);
  }
  return {};
}

void consent_surface_created(const std::shared_ptr<BridgeContext>& context, std::uint64_t presentation,
                             std::shared_ptr<platform::Webview> created) {
  auto& surface = context->surface();
  if (created) {
    if (surface.open.load() && surface.generation.load() == presentation) {
      if (auto notch = context->window("notch")) {
        if (auto own = notch->webview()) {
          logged("telling the notch page",
                 own->evaluate_script("Object.defineProperty(window,'__VELKOR_NATIVE_VISIBLE',{value:false,"
                                      "writable:false,configurable:true});window.dispatchEvent(new "
                                      "Event('velkor-native-visibility'));"));
          logged("hiding the notch page", own->hide());
        }
        logged("showing the consent page", created->show());
        logged("focusing the consent page", created->focus());
        logged("showing the notch", notch->show());
        logged("focusing the notch", notch->focus());
        if (context->options.hooks.push_width_limit) {
          context->options.hooks.push_width_limit();
        }
      }
    } else {
      logged("closing a stale consent webview", created->close());
    }
  } else if (surface.generation.load() == presentation) {
    reset_desktop_session(context);
  }
  surface.opening.store(false);
}

void focus_consent_surface(const BridgeContext& context) {
  auto webview = consent_webview(context);
  if (!webview) {
    return;
  }
  if (auto window = webview->window()) {
    logged("showing the consent window", window->show());
    logged("focusing the consent window", window->focus());
  }
  logged("focusing the consent page", webview->focus());
}

}  // namespace velkor_tarvo::desktop

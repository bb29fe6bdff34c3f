#include "shell/app_context.hpp"

#include <charconv>
#include <stdexcept>

#include "build_settings/build_settings.hpp"
#include "services/common.hpp"
#include "shell/navigation_guard.hpp"

namespace velkor_tarvo::shell {
namespace {

using support::json::Value;

// Pages reach the native side through the message bridge, never by fetch; the IPC origin stays
// listed so the policy reads the same on every backend.
constexpr std::string_view kIpcOrigin = "velkor://ipc.localhost";

WindowRecord main_window_record() {
  const Value unset = nullptr;
  return {
      {"label", "main"},
      {"create", true},
      {"url", "index.html"},
      {"userAgent", unset},
      {"dragDropEnabled", true},
      {"center", false},
      {"x", unset},
      {"y", unset},
      {"width", 360.0},
      {"height", 106.0},
      {"minWidth", unset},
      {"minHeight", unset},
      {"maxWidth", unset},
      {"maxHeight", unset},
      {"preventOverflow", unset},
      {"resizable", false},
      {"maximizable", true},
      {"minimizable", true},
      {"closable", true},
      {"title", std::string(build_settings::kProductName)},
      {"fullscreen", false},
      {"focus", false},
      {"focusable", true},
      {"transparent", true},
      {"maximized", false},
      {"visible", false},
      {"decorations", false},
      {"alwaysOnBottom", false},
      {"alwaysOnTop", true},
      {"visibleOnAllWorkspaces", false},
      {"contentProtected", false},
      {"skipTaskbar", true},
      {"windowClassname", unset},
      {"noRedirectionBitmap", false},
      {"theme", unset},
      {"titleBarStyle", "default"},
      {"trafficLightPosition", unset},
      {"hiddenTitle", false},
      {"acceptFirstMouse", false},
      {"tabbingIdentifier", unset},
      {"additionalBrowserArgs", std::string(kBrowserArguments)},
      {"shadow", false},
      {"windowEffects", unset},
      {"incognito", false},
      {"parent", unset},
      {"proxyUrl", unset},
      {"zoomHotkeysEnabled", false},
      {"browserExtensionsEnabled", false},
      {"useHttpsScheme", false},
      {"devtools", false},
      {"backgroundColor", unset},
      {"backgroundThrottling", unset},
      {"javascriptDisabled", false},
      {"allowLinkPreview", true},
      {"disableInputAccessoryView", false},
      {"dataDirectory", unset},
      {"dataStoreIdentifier", unset},
      {"scrollBarStyle", "default"},
      {"limitNavigationsToAppBoundDomains", false},
      {"activityName", unset},
      {"createdByActivityName", unset},
      {"requestedBySceneIdentifier", unset},
      {"generalAutofillEnabled", true},
  };
}

std::string content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src ipc: " +
         std::string(kIpcOrigin);
}

Value updater_section() {
  Value section = Value::object();
  section["pubkey"] = std::string(build_settings::kUpdatePublicKey);
  // The product's platform-specific install settings, under this platform's name.
  section[std::string(services::kPlatformName)] = Value{{"installMode", "quiet"}};
  return section;
}

// A round badge in the product's accent colour on a transparent ground.
Icon default_icon() {
  constexpr std::uint32_t kSide = 256;
  Icon icon{kSide, kSide, std::vector<std::uint8_t>(static_cast<std::size_t>(kSide) * kSide * 4, 0)};
  constexpr double kCentre = (kSide - 1) / 2.0;
  constexpr double kRadius = 120.0;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const double dx = x - kCentre;
      const double dy = y - kCentre;
      if (dx * dx + dy * dy <= kRadius * kRadius) {
        auto* pixel = &icon.rgba[(static_cast<std::size_t>(y) * kSide + x) * 4];
        pixel[0] = 0x1f;
        pixel[1] = 0x6f;
        pixel[2] = 0xeb;
        pixel[3] = 0xff;
      }
    }
  }
  return icon;
}

const Value* find_key(const WindowRecord& record, std::string_view key) {
  for (const auto& [name, value] : record) {
    if (name == key) {
      return value.is_null() ? nullptr : &value;
    }
  }
  return nullptr;
}

}  // namespace

SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t position = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? text.find('.', position) : text.size();
    if (end == std::string_view::npos) {
      throw std::invalid_argument("version is not semantic");
    }
    const auto part = text.substr(position, end - position);
    const auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), *parts[i]);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size() ||
        (part.size() > 1 && part[0] == '0')) {
      throw std::invalid_argument("version is not semantic");
    }
    position = end + 1;
  }
  return version;
}

AppContext build_app_context(std::shared_ptr<const platform::AssetSource> assets) {
  AppContext context;
  auto& configuration = context.configuration;
  configuration.product_name = std::string(build_settings::kProductName);
  configuration.version = std::string(build_settings::kVersion);
  configuration.identifier = std::string(build_settings::kIdentifier);
  configuration.windows.push_back(main_window_record());
  configuration.content_security_policy = content_security_policy();
  configuration.front_end_folder = "../ui/dist";
  configuration.updater = updater_section();
  context.package = PackageInfo{
      std::string(build_settings::kProductName), parse_semantic_version(build_settings::kVersion),
      std::string(build_settings::kPackageDescription), std::string(build_settings::kPackageName)};
  context.access_control = build_access_control();
  context.assets = std::move(assets);
  context.default_window_icon = default_icon();
  return context;
}

platform::WindowConfig to_window_config(const WindowRecord& record) {
  platform::WindowConfig config;
  const auto text = [&](std::string_view key, std::string fallback) {
    const auto* value = find_key(record, key);
    return value != nullptr ? value->get<std::string>() : fallback;
  };
  const auto flag = [&](std::string_view key, bool fallback) {
    const auto* value = find_key(record, key);
    return value != nullptr ? value->get<bool>() : fallback;
  };
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const auto* value = find_key(record, key);
    return value != nullptr ? std::optional(value->get<double>()) : std::nullopt;
  };
  config.label = text("label", "");
  config.title = text("title", "");
  config.width = number("width").value_or(config.width);
  config.height = number("height").value_or(config.height);
  config.x = number("x");
  config.y = number("y");
  config.center = flag("center", config.center);
  config.resizable = flag("resizable", config.resizable);
  config.decorations = flag("decorations", config.decorations);
  config.transparent = flag("transparent", config.transparent);
  config.always_on_top = flag("alwaysOnTop", config.always_on_top);
  config.skip_taskbar = flag("skipTaskbar", config.skip_taskbar);
  config.visible = flag("visible", config.visible);
  config.focus = flag("focus", config.focus);
  config.focusable = flag("focusable", config.focusable);
  config.shadow = flag("shadow", config.shadow);
  config.webview.url = text("url", "");
  config.webview.transparent = config.transparent;
  config.webview.devtools = flag("devtools", false);
  // "additionalBrowserArgs" switches off services of another browser engine; WebKitGTK has none of
  // them to switch off, so the record keeps the text and no window applies it.
  // A link or redirect must not load another page, let alone remote content, into the app's chrome.
  config.webview.on_navigation = own_page_only(config.webview.url);
  return config;
}

}  // namespace velkor_tarvo::shell

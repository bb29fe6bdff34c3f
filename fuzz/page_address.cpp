// The workspace page's special addresses as the notch's navigation guard reads them. Properties: a
// decoded notch action, written back in its canonical name, decodes to the same action; no address is
// both a notch action and an access request; a shortcut label comes from the path unchanged and
// follows the label grammar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "notch/notch_actions.hpp"
#include "notch/shortcut.hpp"

namespace {

using velkor_tarvo::notch::NotchAction;
using velkor_tarvo::notch::NotchCommand;
using velkor_tarvo::notch::Presentation;

constexpr std::string_view kNonce = "0123456789abcdef0123456789abcdef";

std::string canonical_name(const NotchAction& action) {
  switch (action.command) {
    case NotchCommand::open_chat:
      return "open-chat";
    case NotchCommand::open_delivery:
      return "open-delivery";
    case NotchCommand::settings:
      return "settings";
    case NotchCommand::notification_settings:
      return "notification-settings";
    case NotchCommand::present:
      break;
  }
  static constexpr std::string_view kKinds[] = {"peek", "compact", "notice", "expand", "card", "workspace", "review"};
  std::string name = action.kind == Presentation::fit ? "fit-" + std::to_string(action.fit_height)
                                                      : std::string(kKinds[static_cast<int>(action.kind)]);
  return action.animate ? name : name + "-instant";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto origin = *support::url::parse("https://acme.example:8443/");
  const std::string rest(reinterpret_cast<const char*>(data), size);
  auto address = support::url::parse("https://acme.example:8443/__velkor-window__/" + rest);
  if (!address) {
    return 0;
  }
  auto action = velkor_tarvo::notch::parse_notch_action(origin, *address);
  auto access = velkor_tarvo::notch::match_access_address(origin, *address);
  if (action && access) {
    std::abort();
  }
  if (action) {
    auto again = support::url::parse("https://acme.example:8443/__velkor-window__/" + canonical_name(*action));
    if (!again || velkor_tarvo::notch::parse_notch_action(origin, *again) != action) {
      std::abort();
    }
  }
  if (auto label = velkor_tarvo::shortcut::match_shortcut_address(origin, *address, kNonce)) {
    if (!address->pathname().ends_with("/" + *label) ||
        (*label != "default" && !velkor_tarvo::shortcut::parse_shortcut_label(*label))) {
      std::abort();
    }
  }
  return 0;
}

#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/bridge.hpp"
#include "platform/webview.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::shell {
class Application;
}

namespace velkor_tarvo::services {

using Json = support::json::Value;

// A result, or one Spanish sentence for the page.
template <class T = void>
using Answer = std::expected<T, std::string>;

inline std::unexpected<std::string> sentence(std::string text) {
  return std::unexpected(std::move(text));
}

// The calling webview of a page command, as the framework reports it (never as the page says).
struct CallingWebview {
  std::shared_ptr<platform::Webview> webview;
  platform::Caller caller;
};

}  // namespace velkor_tarvo::services

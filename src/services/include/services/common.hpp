#pragma once

// The vocabulary every subsystem of the app answers in: results with one Spanish sentence, the
// calling webview of a page command, and a way to find the app's windows.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bridge.hpp"
#include "platform/webview.hpp"
#include "platform/window.hpp"
#include "support/json.hpp"

namespace velkor_tarvo::services {

// True when a byte lies outside 0-9, A-Z, a-z, "_" and "-": the identifier check every id, code and token
// taken from a page address or a company reply passes. The empty text passes: callers check length and
// emptiness themselves.
inline bool has_non_id_char(std::string_view text) {
  for (const char c : text) {
    const bool id =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
    if (!id) {
      return true;
    }
  }
  return false;
}

using Json = support::json::Value;

// The platform name this build gives wherever the product names its own home platform ("windows"):
// the company's request bodies (consent, folder poll, device link), the pages' desktop status and
// folder state, and the updater's platform settings. This build runs on Linux and says so everywhere.
inline constexpr std::string_view kPlatformName = "linux";

// The answer of everything that belonged to a connection that has ended or been replaced.
inline constexpr std::string_view kConnectionCancelled = "La conexión fue cancelada.";

// A result, or one Spanish sentence for the page. Dropping one unread does not compile.
template <class T = void>
class [[nodiscard]] Answer : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Answer(const Base& result) : Base(result) {}
  Answer(Base&& result) : Base(std::move(result)) {}
};

inline std::unexpected<std::string> sentence(std::string text) {
  return std::unexpected(std::move(text));
}

inline std::unexpected<std::string> sentence(std::string_view text) {
  return std::unexpected(std::string(text));
}

inline std::unexpected<std::string> sentence(const char* text) {
  return std::unexpected(std::string(text));
}

// A reply already written as JSON text (a key order of its own, or too large to build as a value): it
// goes to the page as it stands.
struct JsonText {
  std::string text;
};

// The calling webview of a page command, as the framework reports it (never as the page says).
struct CallingWebview {
  std::shared_ptr<platform::Webview> webview;
  platform::Caller caller;
};

// The app's window of a label, or none (also before the app is built and after it has gone).
using WindowLookup = std::function<std::shared_ptr<platform::Window>(std::string_view label)>;

}  // namespace velkor_tarvo::services

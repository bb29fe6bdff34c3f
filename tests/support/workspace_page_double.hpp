// What the WebKitGTK tests of the embedded workspace page share: the globals the app defines in the
// notch before the page runs, scripted answers for the commands the page sends first, and a
// recorder of the special addresses a navigation handler cancels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "eventually.hpp"
#include "platform/app.hpp"
#include "support/json.hpp"

namespace velkor_test::workspace_double {

using namespace std::chrono_literals;
using support::json::Value;

inline constexpr auto kPatience = 30s;
inline constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:";
inline constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kWindowPrefix = "https://acme.example/__velkor-window__/";
inline const std::string kWorker = "wk-" + std::string(32, 'a');

struct NotchGlobals {
  bool visible = false;
  // The connector-authorisation and update bridges, which the app offers once a console is open.
  bool connector_and_update = true;
};

inline std::string initialization_script(NotchGlobals globals) {
  const auto constant = [](const std::string& name, const std::string& value, bool configurable = false) {
    return "Object.defineProperty(window, '" + name + "', { value: " + value +
           ", writable: false, configurable: " + (configurable ? "true" : "false") + " });";
  };
  std::string script = constant("__VELKOR_NATIVE_NONCE", std::string("'") + kNonce + "'") +
                       constant("__VELKOR_NATIVE_VISIBLE", globals.visible ? "true" : "false", true) +
                       constant("__VELKOR_NATIVE_CONTROL_VERSION", "3");
  if (globals.connector_and_update) {
    script += constant("__VELKOR_CONNECTOR_AUTHORIZATION_VERSION", "1") +
              constant("__VELKOR_UPDATE_VERSION", "1");
  }
  return script + constant("__VELKOR_LOCAL_DESKTOP_VERSION", "2") +
         constant("__VELKOR_NOTCH_FIT_VERSION", "1") +
         constant("__VELKOR_WORKSPACE_ADDRESS", "\"https://acme.example/#/pelmo-notch\"") +
         constant("__VELKOR_INITIAL_ACCESS", "\"clave-1\"", true);
}

// The notch window as the app opens it on the workspace page; the caller adds what differs
// (transparency, the navigation handler).
inline platform::WindowConfig notch_window(int height, NotchGlobals globals) {
  platform::WindowConfig window;
  window.label = "notch";
  window.title = "VelkorBot";
  window.width = 656;
  window.height = height;
  window.decorations = false;
  window.visible = globals.visible;
  window.webview.url = "native-workspace.html#/pelmo-notch";
  window.webview.initialization_scripts = {initialization_script(globals)};
  return window;
}

// A workspace_request answer carrying a JSON body as the page receives it: its bytes as integers.
inline Value company_reply(int status, const Value& body) {
  const auto text = support::json::write_compact(body);
  Value bytes = Value::array();
  for (unsigned char c : text) {
    bytes.push_back(static_cast<int>(c));
  }
  return Value{{"status", status}, {"content_type", "application/json"}, {"bytes", bytes}};
}

inline Value handshake_answer() {
  return Value{{"protocol", 3},   {"ui_version", "0.1.21"},   {"origin", "https://acme.example"},
               {"nonce", kNonce}, {"share_supported", false}, {"notifications_supported", false}};
}

// The company's answers to the page's first two requests, or null for another path.
inline Value start_up_reply(const std::string& path) {
  if (path == "/hosted/compatibility") {
    return company_reply(200, Value{{"api_version", "1.0.0"},
                                    {"capabilities", Value::array({"workspace.http.v1"})},
                                    {"client_protocol_max", 1},
                                    {"client_protocol_min", 1},
                                    {"protocol_version", 1}});
  }
  if (path == "/hosted/me") {
    return company_reply(200, Value{{"role", "worker"}, {"subject_id", kWorker}, {"company_id", "Acme"}});
  }
  return Value();
}

// The special addresses (after the prefix) in the order the navigation handler saw them.
class AddressRecorder {
 public:
  void add(std::string address) {
    {
      std::lock_guard lock(mutex_);
      addresses_.push_back(std::move(address));
    }
    changed_.notify_all();
  }

  // Waits until `done` holds for the recorded addresses; the addresses so far either way.
  template <typename Done>
  std::vector<std::string> wait_until(Done done) {
    std::unique_lock lock(mutex_);
    velkor_test::wait_until(changed_, lock, kPatience, [&] { return done(addresses_); });
    return addresses_;
  }

  std::vector<std::string> wait_for(std::size_t count) {
    return wait_until([count](const auto& addresses) { return addresses.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> addresses_;
};

}  // namespace velkor_test::workspace_double

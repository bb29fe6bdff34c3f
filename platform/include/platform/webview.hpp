#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace platform {

class Window;

// Returns true to let the navigation go ahead. Runs on the main thread before the page leaves, for
// every navigation of the view and its frames, the view's first load included.
using NavigationHandler = std::function<bool(const std::string& url)>;
// Told of a request for a new window (target=_blank, window.open). New windows are always refused;
// the handler only decides what else happens.
using NewWindowHandler = std::function<void(const std::string& url)>;

// What a webview shows and how its navigations are guarded. `url` is either a path of the app's
// own pages ("index.html", "native-workspace.html#/pelmo-notch"), served under kAppOrigin, or an
// absolute address.
struct WebviewOptions {
  std::string url;
  // Run at document start in the top frame only, before the page's own scripts, in this order.
  std::vector<std::string> initialization_scripts;
  NavigationHandler on_navigation;  // empty: every navigation allowed
  NewWindowHandler on_new_window;   // empty: refused silently
  bool transparent = false;
  bool devtools = false;
};

struct WebviewConfig {
  std::string label;
  WebviewOptions options;
};

enum class PageLoadPhase { started, finished };

struct PageLoadEvent {
  PageLoadPhase phase = PageLoadPhase::started;
  std::string url;
};

// A handle to one webview. Every operation may be called from any thread; the backend carries it
// to the main thread. Operations on a webview that is gone fail.
class Webview {
 public:
  virtual ~Webview() = default;

  virtual const std::string& label() const = 0;
  virtual std::string window_label() const = 0;
  virtual std::shared_ptr<Window> window() const = 0;
  // The address the view shows now (empty before its first load, or once gone).
  virtual std::string url() const = 0;

  // Queued, never waits for the script and drops its result and errors; fails only when the view
  // is gone.
  virtual Result<void> evaluate_script(std::string script) = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  // Removes the view from its window and from the registry.
  virtual Result<void> close() = 0;
  virtual Result<void> set_position(LogicalPosition position) = 0;
  virtual Result<void> set_size(LogicalSize size) = 0;
};

}  // namespace platform

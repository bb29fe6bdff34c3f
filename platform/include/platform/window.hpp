#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "platform/webview.hpp"

namespace platform {

// A top-level window with its own webview. The window's webview carries the window's label.
// Raw RGBA pixels, 4 bytes a pixel, row after row.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowConfig {
  std::string label;
  std::string title;
  double width = 800;  // logical inner size
  double height = 600;
  std::optional<double> x;  // logical position; unset: the window manager places it
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;  // and the pager
  bool sticky = false;        // on every virtual desktop
  bool visible = true;        // false: created hidden
  bool focus = true;          // focused when first shown
  bool focusable = true;
  bool shadow = true;
  // None: the app's default window icon.
  std::shared_ptr<const WindowIcon> icon;
  WebviewOptions webview;
};

enum class WindowEventKind { close_requested, destroyed, focused, unfocused, moved, resized, scale_changed };

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only a close request can be prevented; the window then stays open.
  void prevent_close() { prevented_ = kind_ == WindowEventKind::close_requested; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

enum class ChooserMode { save, select_folder };

// A file chooser modal to a window: save asks for a new or existing file (an existing one only after
// the user confirmed replacing it), select_folder for a local folder, without a button to make one.
struct ChooserRequest {
  ChooserMode mode = ChooserMode::save;
  std::string title;
  std::string default_name;  // save only
};

enum class ChooserOutcome {
  cancelled,  // also when the window went while the chooser was open
  chosen,     // `path` holds the local path
  not_local,  // the choice has no local file-system path
};

struct ChooserAnswer {
  ChooserOutcome outcome = ChooserOutcome::cancelled;
  std::filesystem::path path;
};

// Runs on the main thread, exactly once.
using ChooserHandler = std::function<void(ChooserAnswer)>;

// Runs on the main thread.
using WindowEventHandler = std::function<void(WindowEvent&)>;

// A handle to one window. Every operation may be called from any thread; the backend carries it to
// the main thread (and waits for it when a value is asked for). Operations on a window that is gone
// fail.
class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  // The window's own webview (same label).
  virtual std::shared_ptr<Webview> webview() const = 0;
  // The window's own webview and its child webviews, in creation order.
  virtual std::vector<std::shared_ptr<Webview>> webviews() const = 0;
  // A second webview stacked over the first, from the given logical position to the window's far
  // edges. It follows the window's size as the window applies it: a size read while a resize is
  // still on its way would leave the view at the old one.
  virtual Result<std::shared_ptr<Webview>> add_child_webview(WebviewConfig config,
                                                             LogicalPosition position) = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  // Asks to close as the user would: handlers see a close request and may prevent it.
  virtual Result<void> close() = 0;
  // Destroys the window at once, without a close request.
  virtual Result<void> destroy() = 0;
  virtual Result<bool> is_visible() const = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<void> set_position(PhysicalPosition position) = 0;
  virtual Result<void> set_size(PhysicalSize size) = 0;
  virtual Result<void> set_always_on_top(bool on_top) = 0;

  // The monitor holding most of the window; nothing when none can be told.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

  virtual void on_event(WindowEventHandler handler) = 0;

  // Opens a chooser transient for and modal to this window and returns at once; the answer comes from
  // the chooser's response. Fails when the window is gone.
  virtual Result<void> open_chooser(ChooserRequest request, ChooserHandler on_answer) = 0;
};

}  // namespace platform

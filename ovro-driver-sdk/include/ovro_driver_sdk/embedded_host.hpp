#pragma once

// The app's driver host: start the embedded daemon and open a trusted session on it, run approved
// relay tool calls on that session, and close the session and stop the daemon. Every operation
// answers a value or nothing: the kit's errors are formed and dropped here.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "ovro_driver_sdk/embedded_options.hpp"
#include "ovro_driver_sdk/trusted_service.hpp"
#include "support/runtime.hpp"
#include "support/sync.hpp"

namespace ovro_driver_sdk {

inline constexpr std::string_view kDriverVersion = "0.34.0";
inline constexpr std::size_t kMaxToolArgumentsBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxToolResultBytes = std::size_t{16} << 20;

// The 19 tools the relay may run, by the relay's index.
enum class RelayTool : std::uint8_t {
  list_apps,
  list_windows,
  get_window_state,
  get_desktop_state,
  get_accessibility_tree,
  get_cursor_position,
  zoom,
  click,
  type_text,
  press_key,
  hotkey,
  scroll,
  drag,
  move_cursor,
  set_value,
  launch_app,
  bring_to_front,
  clipboard_read,
  clipboard_write,
};

std::string_view relay_tool_name(RelayTool tool);
// The three whose results carry screenshots.
bool is_screenshot_tool(RelayTool tool);

// Reads the driver's metadata through the transport; the trusted service's is checked for
// compatibility here.
std::expected<Driver, DriverError> connect_driver(support::runtime::Runtime& runtime,
                                                  DriverTransport transport, std::stop_token stop = {});

// The launch identifier and process id of a daemon that started, passed its checks and holds a new
// trusted session in the host's slot; nothing otherwise.
std::optional<std::pair<std::string, std::uint32_t>> start_embedded_driver(
    support::runtime::Runtime& runtime, const std::shared_ptr<EmbeddedDriverHost>& host, bool unrestricted,
    std::stop_token stop = {});

// The tool's result as compact JSON (screenshots re-encoded as JPEG), or nothing on any failure.
std::optional<std::string> call_session_tool(support::runtime::Runtime& runtime, EmbeddedDriverHost& host,
                                             RelayTool tool, std::string arguments,
                                             std::stop_token stop = {});

// True while the host's daemon process runs; a daemon found to have exited is reaped here.
bool embedded_driver_running(EmbeddedDriverHost& host);

// True while the host holds an open session whose connection to the daemon is still up. A daemon
// that closed the connection leaves the session usable only through a resume, which it may refuse:
// the session counts as gone.
bool embedded_session_connected(EmbeddedDriverHost& host);

// Closes the session (bounded by the shutdown time-out as a whole: a session that does not close in
// time has its connection shut down) and stops the daemon. True when something failed.
bool close_embedded_session(support::runtime::Runtime& runtime, EmbeddedDriverHost& host,
                            std::stop_token stop = {});

// The desktop bridge's per-host state beside the host.
template <class Kept>
struct DriverHostState {
  std::uint64_t generation = 0;
  bool stopped = false;
  std::optional<Kept> kept;
};

// Marks the host stopped: sets the mark, advances the generation (saturating) and drops the kept
// record. A broken lock changes nothing. Neither closes the session nor stops the daemon.
template <class Kept>
void shutdown_driver_host(support::sync::PoisonableMutex<DriverHostState<Kept>>& host_state) {
  auto state = host_state.lock();
  if (!state) {
    return;
  }
  (*state)->stopped = true;
  if ((*state)->generation != UINT64_MAX) {
    ++(*state)->generation;
  }
  (*state)->kept.reset();
}

}  // namespace ovro_driver_sdk

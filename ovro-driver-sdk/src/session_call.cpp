#include "clock_wait.hpp"
#include "ovro_driver_contract/call_arguments.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_sdk/embedded_host.hpp"
#include "ovro_driver_sdk/kit_tasks.hpp"

namespace ovro_driver_sdk {
namespace {

using support::json::Value;

static_assert(ovro_driver_contract::kRelayToolNames.size() ==
                  static_cast<std::size_t>(RelayTool::clipboard_write) + 1,
              "one relay tool per RelayTool value");

// A call's arguments are read as the kit's call interface reads them, integers past 64 bits kept exact.
std::expected<Value, std::string> parse_arguments(std::string_view text) {
  return ovro_driver_contract::parse_call_arguments(text);
}

}  // namespace

std::string_view relay_tool_name(RelayTool tool) {
  return ovro_driver_contract::kRelayToolNames.at(static_cast<std::size_t>(tool));
}

bool is_screenshot_tool(RelayTool tool) {
  return tool == RelayTool::get_window_state || tool == RelayTool::get_desktop_state ||
         tool == RelayTool::zoom;
}

std::expected<Value, DriverError> parse_tool_arguments(std::string_view name, std::string_view text) {
  auto value = parse_arguments(text);
  if (!value) {
    return std::unexpected(DriverError::invalid_arguments(std::string(name), std::move(value.error())));
  }
  if (!value->is_object()) {
    return std::unexpected(
        DriverError::invalid_arguments(std::string(name), "arguments must be a JSON object"));
  }
  return std::move(*value);
}

std::expected<ToolResult, DriverError> DriverSession::call_tool(support::runtime::Runtime& runtime,
                                                                std::string name, std::string_view arguments,
                                                                std::stop_token stop) {
  auto args = parse_tool_arguments(name, arguments);
  if (!args) {
    return std::unexpected(std::move(args.error()));
  }
  if (closed()) {
    return std::unexpected(DriverError::closed_session());
  }
  std::expected<Value, DriverError> value;
  if (auto* inprocess = std::get_if<InProcess>(&kind_)) {
    value = inprocess->session->call(name, *args, stop);
  } else if (auto* worker = std::get_if<Worker>(&kind_)) {
    value = worker_request(runtime, worker->worker, "call", name, support::json::OrderedValue(*args),
                           worker->session_handle, stop);
  } else if (auto* remote = std::get_if<Remote>(&kind_)) {
    value = remote_request(remote->channel->carrier, "call", name, std::move(*args), stop,
                           RemoteRequestOptions{.runtime = &runtime});
  } else {
    auto task = runtime.spawn_blocking(
        [connection = std::get<TrustedService>(kind_).connection, name, args = std::move(*args)]() mutable {
          return service_call_task(std::move(connection), std::move(name), std::move(args));
        });
    auto joined = detail::await_task(task, stop);
    if (!joined) {
      return std::unexpected(DriverError::failure("join trusted service request: " + joined.error().message));
    }
    value = std::move(*joined);
  }
  if (!value) {
    return std::unexpected(std::move(value.error()));
  }
  return tool_result_from_value(name, std::move(*value));
}

std::optional<std::string> call_session_tool(support::runtime::Runtime& runtime, EmbeddedDriverHost& host,
                                             RelayTool tool, std::string arguments, std::stop_token stop) {
  if (arguments.size() > kMaxToolArgumentsBytes) {
    return std::nullopt;
  }
  if (auto parsed = parse_arguments(arguments); !parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  std::shared_ptr<DriverSession> session;
  {
    auto slot = host.session.lock();
    if (!slot) {
      return std::nullopt;
    }
    session = **slot;
  }
  if (!session) {
    return std::nullopt;
  }
  auto result = session->call_tool(runtime, std::string(relay_tool_name(tool)), arguments, stop);
  if (!result || result->raw_json.size() > kMaxToolResultBytes) {
    return std::nullopt;
  }
  if (!is_screenshot_tool(tool)) {
    return std::move(result->raw_json);
  }
  auto task = runtime.spawn_blocking(
      [raw = std::move(result->raw_json)]() mutable { return screenshot_tool_result_task(std::move(raw)); });
  auto converted = detail::await_task(task, stop);
  if (!converted) {
    return std::nullopt;
  }
  return std::move(*converted);
}

}  // namespace ovro_driver_sdk

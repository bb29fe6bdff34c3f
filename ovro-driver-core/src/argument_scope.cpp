#include "ovro_driver_core/argument_scope.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include "json_members.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/action_target.hpp"
#include "ovro_driver_core/call_gate.hpp"

namespace ovro_driver_core {
namespace {

using namespace json_members;

// The catalog's "target" property per target-taking tool, read once: the catalog is fixed for the life
// of the process and building it on every call would cost more than the call.
const std::map<std::string, Json, std::less<>>& catalog_target_properties() {
  static const auto* properties = [] {
    auto* out = new std::map<std::string, Json, std::less<>>();
    for (const auto& facts : ovro_driver_contract::kToolFacts) {
      if (!facts.takes_target) {
        continue;
      }
      const std::string_view tool = facts.name;
      auto descriptor = ovro_driver_contract::find_tool_descriptor(tool);
      if (!descriptor) {
        continue;
      }
      const Json* target = member(member(&descriptor->input_schema, "properties"), "target");
      if (target != nullptr) {
        out->emplace(std::string(tool), *target);
      }
    }
    return out;
  }();
  return *properties;
}

// The catalog's "target" property of a tool that takes a target; null for any other tool.
const Json* catalog_target_property(std::string_view tool) {
  if (!tool_accepts_target(tool)) {
    return nullptr;
  }
  const auto& targets = catalog_target_properties();
  auto it = targets.find(tool);
  return it == targets.end() ? nullptr : &it->second;
}

// The first argument a closed schema's properties do not declare, nor `also_declared` adds to them.
template <class AlsoDeclared>
std::optional<std::string> first_undeclared(const Json& schema, const Json& arguments,
                                            AlsoDeclared also_declared) {
  const Json* additional = member(&schema, "additionalProperties");
  if (additional == nullptr || !additional->is_boolean() || additional->get<bool>() ||
      !arguments.is_object()) {
    return std::nullopt;
  }
  const Json* properties = member(&schema, "properties");
  if (properties == nullptr) {
    return arguments.empty() ? std::nullopt : std::optional<std::string>(arguments.begin().key());
  }
  if (!properties->is_object()) {
    return std::nullopt;
  }
  for (const auto& [key, value] : arguments.items()) {
    if (!properties->contains(key) && !also_declared(key)) {
      return key;
    }
  }
  return std::nullopt;
}

bool equals_foreground_ignoring_case(const Json& value) {
  if (!value.is_string()) {
    return false;
  }
  const auto& text = value.get_ref<const std::string&>();
  constexpr std::string_view kForeground = "foreground";
  if (text.size() != kForeground.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kForeground[i]) {
      return false;
    }
  }
  return true;
}

bool non_empty_string(const Json* value) {
  const std::string* text = string_of(value);
  return text != nullptr && !text->empty();
}

std::optional<std::int64_t> positive_integer(const Json* value) {
  if (value == nullptr) {
    return std::nullopt;
  }
  if (value->is_number_unsigned()) {
    const auto v = value->get<std::uint64_t>();
    if (v >= 1 && v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 1) {
    return value->get<std::int64_t>();
  }
  return std::nullopt;
}

struct TextInputRegistry {
  std::mutex mutex;
  std::set<std::int64_t> pids;
};

TextInputRegistry& text_inputs() {
  static auto* registry = new TextInputRegistry();
  return *registry;
}

}  // namespace

Json session_label_property_schema() {
  return Json{{"type", "string"},
              {"description",
               "For multi-call work, prefer a short public session label and repeat it on every call that "
               "accepts it. Omit it to use the authenticated transport's implicit lifecycle session."}};
}

Json effective_input_schema(std::string_view tool, const Json& input_schema) {
  Json schema = input_schema;
  if (!schema.is_object()) {
    return schema;
  }
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) {
    return schema;
  }
  auto additional = schema.find("additionalProperties");
  if (additional != schema.end() && additional->is_boolean() && !additional->get<bool>() &&
      !properties->contains("session")) {
    (*properties)["session"] = session_label_property_schema();
  }
  if (const Json* target = catalog_target_property(tool)) {
    (*properties)["target"] = *target;
  }
  return schema;
}

std::optional<std::string> first_undeclared_argument(const Json& effective_schema, const Json& arguments) {
  return first_undeclared(effective_schema, arguments, [](const std::string&) { return false; });
}

std::optional<std::string> first_undeclared_argument(std::string_view tool, const Json& input_schema,
                                                     const Json& arguments) {
  // What effective_input_schema adds to a closed schema with properties: the session label always, the
  // catalog's target for a target tool.
  return first_undeclared(input_schema, arguments, [tool](const std::string& key) {
    return key == "session" || (key == "target" && catalog_target_property(tool) != nullptr);
  });
}

void normalize_delivery_mode(const Json& input_schema, Json& arguments) {
  const Json* declared = member(member(&input_schema, "properties"), "delivery_mode");
  if (declared == nullptr || !declared->is_object() || !arguments.is_object()) {
    return;
  }
  auto mode = arguments.find("delivery_mode");
  if (mode == arguments.end()) {
    mode = arguments.find("dispatch");
    if (mode == arguments.end()) {
      return;
    }
  }
  const bool foreground = equals_foreground_ignoring_case(*mode);
  arguments.erase("dispatch");
  arguments["delivery_mode"] = foreground ? "foreground" : "background";
}

std::string inject_runtime_arguments(Json& arguments, const AuthorizationContext& context,
                                     const CallRuntimeOptions& options) {
  std::string prefix = context.namespace_prefix();
  if (!arguments.is_object()) {
    return prefix;
  }
  const auto& fields = context.fields();
  if (options.session_id) {
    arguments["_session_id"] = *options.session_id;
  }
  if (options.transport_session_id) {
    arguments["_transport_session_id"] = *options.transport_session_id;
  }
  if (options.host_approved_browser_download) {
    arguments["_ovro_browser_download_mcp_host_approved"] = true;
  }
  if (options.native_window_pixels) {
    arguments["_native_window_pixels"] = true;
  }
  if (const std::string* label = string_of(member(&arguments, "session"));
      label != nullptr && *label != "default" && !label->starts_with(kRuntimeNamespaceTag)) {
    arguments["_public_session_label"] = *label;
  }
  if (!arguments.contains("_transport_session_id") && fields.transport_session) {
    arguments["_transport_session_id"] = *fields.transport_session;
  }
  if (fields.idle_ttl && fields.lease_owned) {
    const auto ns = fields.idle_ttl->count();
    const std::uint64_t whole = ns < 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000;
    arguments["_session_idle_ttl_ms"] = whole;
  }
  if (!arguments.contains("_session_id") && non_empty_string(member(&arguments, "session"))) {
    arguments["_session_id"] = arguments["session"];
  }
  for (std::string_view key : {"session", "_session_id", "_transport_session_id", "cursor_id"}) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) {
      continue;
    }
    auto& value = it->get_ref<std::string&>();
    if (!value.empty() && value != "default" && !value.starts_with(prefix)) {
      value.insert(0, prefix);
    }
  }
  return prefix;
}

bool tool_uses_session(std::string_view tool) {
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  return facts == nullptr || facts->uses_session;
}

bool is_existing_profile_prepare(std::string_view tool, const Json& arguments) {
  return call_falls_into(tool, arguments,
                         ovro_driver_contract::ProtectedClass::browser_prepare_existing_profile);
}

std::string session_ended_message(const std::optional<std::string>& public_label) {
  if (public_label) {
    return "session '" + *public_label + "' has ended; call start_session with session '" + *public_label +
           "' to start it again, or use a new session label";
  }
  return "this transport's unnamed session has ended; call start_session without a session label to start a "
         "new one";
}

TextInputClaim& TextInputClaim::operator=(TextInputClaim&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, std::nullopt);
  }
  return *this;
}

void TextInputClaim::release() {
  if (!pid_) {
    return;
  }
  auto& registry = text_inputs();
  std::scoped_lock lock(registry.mutex);
  registry.pids.erase(*pid_);
  pid_.reset();
}

std::variant<std::monostate, TextInputClaim, ToolCallOutcome> claim_text_input(std::string_view tool,
                                                                               const Json& arguments) {
  if (const auto* facts = ovro_driver_contract::find_tool_facts(tool);
      facts == nullptr || facts->input != ovro_driver_contract::InputForm::text) {
    return std::monostate{};
  }
  auto pid = positive_integer(member(&arguments, "pid"));
  if (!pid) {
    return std::monostate{};
  }
  auto& registry = text_inputs();
  std::scoped_lock lock(registry.mutex);
  if (!registry.pids.insert(*pid).second) {
    return refusal_outcome("input_busy", "text input is already active for pid " + std::to_string(*pid));
  }
  return TextInputClaim(*pid);
}

bool text_input_active(std::int64_t pid) {
  auto& registry = text_inputs();
  std::scoped_lock lock(registry.mutex);
  return registry.pids.contains(pid);
}

bool needs_input_permit(std::string_view tool, const Json& arguments, bool supports_background_delivery) {
  // The desktop input tools under their current names.
  const auto* facts = ovro_driver_contract::find_tool_facts(tool);
  if (facts == nullptr || !facts->alias_of.empty() || !ovro_driver_contract::sends_desktop_input(*facts)) {
    return false;
  }
  const bool background_window =
      supports_background_delivery && positive_integer(member(&arguments, "pid")) &&
      positive_integer(member(&arguments, "window_id")) && !is_text(member(&arguments, "scope"), "desktop") &&
      !is_text(member(member(&arguments, "target"), "kind"), "desktop") &&
      !is_text(member(&arguments, "delivery_mode"), "foreground") &&
      !is_text(member(&arguments, "dispatch"), "foreground");
  return !background_window;
}

InputPermit::Guard& InputPermit::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void InputPermit::Guard::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) {
    owner->give_back();
  }
}

std::optional<InputPermit::Guard> InputPermit::acquire(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // A stopped call gets no permit, even a free one: it must not go on to its tool.
  if (!freed_.wait(lock, stop, [this] { return !taken_; }) || stop.stop_requested()) {
    return std::nullopt;
  }
  taken_ = true;
  return Guard(this);
}

bool InputPermit::held() const {
  std::scoped_lock lock(mutex_);
  return taken_;
}

void InputPermit::give_back() {
  {
    std::scoped_lock lock(mutex_);
    taken_ = false;
  }
  freed_.notify_one();
}

InputPermit& input_permit() {
  static auto* permit = new InputPermit();
  return *permit;
}

}  // namespace ovro_driver_core

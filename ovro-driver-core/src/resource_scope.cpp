#include "ovro_driver_core/resource_scope.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>

#include "core_tool_names.hpp"
#include "json_members.hpp"
#include "ovro_driver_contract/tool_table.hpp"
#include "ovro_driver_core/action_outcome.hpp"
#include "support/unicode.hpp"

namespace ovro_driver_core {
namespace {

using namespace json_members;
using ovro_driver_contract::ToolResource;
using std::chrono::seconds;

constexpr std::string_view kUninspectablePath = "the exact path could not be inspected safely";

std::unexpected<ToolCallOutcome> invalid(std::string message) {
  return std::unexpected(scope_invalid_outcome(std::move(message)));
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The canonical absolute path with every link resolved, refused when it is not valid UTF-8.
std::expected<std::string, ToolCallOutcome> canonicalize(const std::string& path, std::string_view failure) {
  std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    return invalid(std::string(failure));
  }
  std::string text(resolved.get());
  if (!support::unicode::is_valid_utf8(text)) {
    return invalid("the exact path is not valid UTF-8");
  }
  return text;
}

// The final component of a path and the rest before it, split by hand: trailing separators are dropped,
// a path that ends in ".." has no final component, and the root has no parent.
struct Split {
  std::string parent;
  std::string name;
};
std::optional<Split> split_final(std::string path) {
  // "x/new/" names "new" as much as "x/new" does.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  if (path.empty() || path == "/") {
    return std::nullopt;
  }
  const auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == "..") {
    return std::nullopt;
  }
  if (slash == std::string::npos) {
    return std::nullopt;  // expanded paths are absolute; a bare name has no parent here
  }
  std::string parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') {
    parent.pop_back();
  }
  if (parent.empty()) {
    parent = "/";
  }
  return Split{std::move(parent), std::move(name)};
}

// Every file API stops reading a path at a NUL byte, so the text after one would be shown to the person
// and bound into consent while the tool writes somewhere else.
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

bool is_normal_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

Json string_or_null(const Json& arguments, std::string_view key) {
  const Json* value = member(&arguments, key);
  return value != nullptr && value->is_string() ? *value : Json(nullptr);
}

bool is_true(const Json& arguments, std::string_view key) {
  const Json* value = member(&arguments, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Entries that must be named directly: lstat decides, and only a regular file passes.
std::expected<std::string, ToolCallOutcome> direct_regular_file(std::string_view text,
                                                                std::string_view not_absolute,
                                                                std::string_view missing,
                                                                std::string_view not_file,
                                                                std::string_view not_canonical) {
  if (!text.starts_with('/')) {
    return invalid(std::string(not_absolute));
  }
  if (holds_nul(text)) {
    return invalid(std::string(kUninspectablePath));
  }
  const std::string path(text);
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return invalid(std::string(missing));
  }
  if (!S_ISREG(info.st_mode)) {
    return invalid(std::string(not_file));
  }
  return canonicalize(path, not_canonical);
}

}  // namespace

std::expected<std::string, ToolCallOutcome> expand_exact_path(std::string_view text) {
  std::string path;
  if (text == "~" || text.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    // An empty HOME would turn "~/x" into "/x".
    if (home == nullptr || *home == '\0') {
      return invalid("the home directory is unavailable");
    }
    path = home;
    if (text.size() > 2) {
      if (path.empty() || path.back() != '/') {
        path.push_back('/');
      }
      path.append(text.substr(2));
    }
  } else {
    path = text;
  }
  if (!path.starts_with('/')) {
    std::string cwd(PATH_MAX, '\0');
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      return invalid("the current directory is unavailable");
    }
    cwd.resize(std::char_traits<char>::length(cwd.c_str()));
    if (cwd.back() != '/') {
      cwd.push_back('/');
    }
    path = cwd + path;
  }
  return path;
}

std::expected<std::string, ToolCallOutcome> exact_path_argument(const Json& arguments, std::string_view key) {
  const std::string* text = string_of(member(&arguments, key));
  if (text == nullptr) {
    return invalid("missing exact path field `" + std::string(key) + "`");
  }
  return *text;
}

std::expected<std::string, ToolCallOutcome> resolve_exact_output_path(std::string_view text) {
  if (holds_nul(text)) {
    return invalid("the output path could not be inspected safely");
  }
  auto expanded = expand_exact_path(text);
  if (!expanded) {
    return expanded;
  }
  struct stat info {};
  if (::stat(expanded->c_str(), &info) == 0) {
    return canonicalize(*expanded, "the exact path could not be canonicalized");
  }
  std::vector<std::string> missing;
  std::string current = *expanded;
  while (true) {
    if (::stat(current.c_str(), &info) == 0) {
      break;
    }
    if (::lstat(current.c_str(), &info) == 0) {
      return invalid(S_ISLNK(info.st_mode) ? "the output path contains a broken symbolic link"
                                           : "the output path contains an unavailable filesystem entry");
    }
    if (errno == ENOTDIR) {
      return invalid("an ancestor of the output path is not a directory");
    }
    if (errno != ENOENT) {
      return invalid("the output path could not be inspected safely");
    }
    auto split = split_final(current);
    if (!split) {
      return invalid("the output path has no existing ancestor");
    }
    missing.push_back(std::move(split->name));
    current = std::move(split->parent);
  }
  if (::stat(current.c_str(), &info) != 0) {
    return invalid("the output ancestor is unavailable");
  }
  if (!S_ISDIR(info.st_mode)) {
    return invalid("the output path's deepest existing ancestor is not a directory");
  }
  auto canonical = canonicalize(current, "the output ancestor could not be canonicalized");
  if (!canonical) {
    return canonical;
  }
  std::string out = std::move(*canonical);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!is_normal_component(*it)) {
      return invalid("the output path contains an unsafe component");
    }
    if (out.back() != '/') {
      out.push_back('/');
    }
    out.append(*it);
  }
  return out;
}

std::expected<std::string, ToolCallOutcome> resolve_exact_directory(std::string_view text) {
  if (holds_nul(text)) {
    return invalid(std::string(kUninspectablePath));
  }
  auto expanded = expand_exact_path(text);
  if (!expanded) {
    return expanded;
  }
  struct stat info {};
  if (::lstat(expanded->c_str(), &info) != 0) {
    return invalid("the exact directory does not exist");
  }
  if (!S_ISDIR(info.st_mode)) {
    return invalid("the exact path must name a directory directly, not a link or file");
  }
  return canonicalize(*expanded, "the exact directory could not be canonicalized");
}

std::expected<std::string, ToolCallOutcome> resolve_exact_clipboard_file(std::string_view text) {
  return direct_regular_file(text, "clipboard file paths must be absolute",
                             "the exact clipboard path does not exist",
                             "clipboard paths must name regular files directly, not links or directories",
                             "the clipboard path could not be canonicalized");
}

std::expected<std::vector<std::string>, ToolCallOutcome> exact_upload_files(const Json& arguments) {
  const Json* files = member(&arguments, "files");
  if (files == nullptr || !files->is_array() || files->empty() || files->size() > 32) {
    return invalid("files must contain between 1 and 32 paths");
  }
  std::vector<std::string> out;
  for (const auto& entry : *files) {
    if (!entry.is_string()) {
      return invalid("every upload path must be a string");
    }
    auto path = direct_regular_file(entry.get_ref<const std::string&>(), "every upload path must be absolute",
                                    "an exact upload path does not exist",
                                    "upload paths must name regular files directly, not links or directories",
                                    "an upload path could not be canonicalized");
    if (!path) {
      return std::unexpected(std::move(path.error()));
    }
    out.push_back(std::move(*path));
  }
  return out;
}

ToolCallOutcome confirmation_refusal_outcome(const ConfirmationError& error) {
  return refusal_outcome(error.refusal_code(), error.message());
}

std::optional<ToolCallOutcome> admit_exact_resource(DriverRuntime& driver,
                                                    const AuthorizationContext& context,
                                                    const ScopeAdmission& admission, Json resource,
                                                    const std::optional<std::string>& session_id,
                                                    std::stop_token stop) {
  ProtectedAdmissionRequest request{.idle_grant_lifetime = admission.idle_lifetime,
                                    .absolute_grant_lifetime = admission.absolute_lifetime,
                                    .resource = std::move(resource),
                                    .consent = driver.consent.get(),
                                    .context = &context,
                                    .class_name = admission.class_name,
                                    .human_summary = admission.summary,
                                    .fallback_session_label = session_id,
                                    .risk_class = admission.risk_class};
  auto result = admit_protected_call(request, std::move(stop));
  if (auto* refused = std::get_if<Refused>(&result)) {
    return confirmation_refusal_outcome(refused->error);
  }
  return std::nullopt;
}

std::optional<ToolCallOutcome> resolve_file_resource_scope(const std::optional<std::string>& session_id,
                                                           std::string_view tool, DriverRuntime& driver,
                                                           Json& arguments,
                                                           const AuthorizationContext& context,
                                                           std::stop_token stop) {
  if (context.permission_mode() == SessionPermissionMode::unrestricted && !context.capability_manifest()) {
    return std::nullopt;
  }
  if (!arguments.is_object()) {
    return scope_invalid_outcome("the file-transfer operation has no reviewed exact scope");
  }
  Json resource = Json::object();
  std::string prompt;
  // Rewrites wait until the whole scope was accepted, so a refusal leaves the caller's arguments.
  std::vector<std::pair<std::string, Json>> rewrites;
  const std::string name(tool);
  const ToolResource kind = ovro_driver_contract::tool_resource(tool);
  if (kind == ToolResource::dependency_install || kind == ToolResource::extension_install) {
    if (!is_true(arguments, "confirm")) {
      return scope_invalid_outcome("the file-transfer operation has no reviewed exact scope");
    }
    if (kind == ToolResource::dependency_install) {
      resource = {
          {"kind", "dependency_install"}, {"dependency", "ffmpeg"}, {"direction", "network_to_system"}};
      prompt = "Allow Ovro to install ffmpeg using the detected system package manager";
    } else {
      resource = {{"kind", "extension_install"},
                  {"extension", "perception"},
                  {"direction", "local_catalog_to_driver"}};
      prompt = "Allow Ovro to install the reviewed perception extension into the Driver home";
    }
  } else if (kind == ToolResource::recording_start) {
    auto text = exact_path_argument(arguments, "output_dir");
    if (!text) {
      return std::move(text.error());
    }
    auto path = resolve_exact_output_path(*text);
    if (!path) {
      return std::move(path.error());
    }
    resource = {{"kind", "recording_output"},
                {"direction", "driver_to_local"},
                {"canonical_output_directory", *path},
                {"record_video", is_true(arguments, "record_video")}};
    rewrites.emplace_back("output_dir", *path);
    prompt = "Allow Ovro to write trajectory evidence to the exact local directory";
  } else if (kind == ToolResource::recording_finalize) {
    std::optional<std::string> directory;
    if (driver.recorder) {
      directory = driver.recorder->active_output_directory();
    }
    if (!directory) {
      return std::nullopt;
    }
    auto path = resolve_exact_output_path(*directory);
    if (!path) {
      return std::move(path.error());
    }
    resource = {{"kind", "recording_finalize"},
                {"direction", "driver_to_local"},
                {"canonical_output_directory", *path}};
    prompt = "Allow Ovro to finalize the active recording in its exact local directory";
  } else if (kind == ToolResource::screenshot_file) {
    auto text = exact_path_argument(arguments, "screenshot_out_file");
    if (!text) {
      return std::move(text.error());
    }
    auto path = resolve_exact_output_path(*text);
    if (!path) {
      return std::move(path.error());
    }
    const auto pid = signed_of(member(&arguments, "pid"));
    const auto window = count_of(member(&arguments, "window_id"));
    resource = {{"kind", "screenshot_output"},
                {"tool", name},
                {"pid", pid ? Json(*pid) : Json(nullptr)},
                {"window_id", window ? Json(*window) : Json(nullptr)},
                {"direction", "driver_to_local"},
                {"canonical_output_path", *path}};
    rewrites.emplace_back("screenshot_out_file", *path);
    prompt = "Allow Ovro to write this screenshot to the exact local path";
  } else if (kind == ToolResource::trajectory_replay || kind == ToolResource::browser_download) {
    const bool replay = kind == ToolResource::trajectory_replay;
    const std::string key = replay ? "dir" : "destination_root";
    auto text = exact_path_argument(arguments, key);
    if (!text) {
      return std::move(text.error());
    }
    auto path = resolve_exact_directory(*text);
    if (!path) {
      return std::move(path.error());
    }
    if (replay) {
      resource = {{"kind", "trajectory_replay"},
                  {"direction", "local_to_driver"},
                  {"canonical_source_directory", *path}};
      prompt = "Allow Ovro to read and replay actions from the exact trajectory directory";
    } else {
      resource = {{"kind", "browser_download"},
                  {"target_id", string_or_null(arguments, "target_id")},
                  {"tab_id", string_or_null(arguments, "tab_id")},
                  {"ref", string_or_null(arguments, "ref")},
                  {"direction", "browser_to_local"},
                  {"canonical_destination_root", *path}};
      prompt = "Allow Ovro to download one file from this browser tab to the exact destination directory";
    }
    rewrites.emplace_back(key, *path);
  } else if (kind == ToolResource::browser_upload) {
    if (!arguments.contains("files")) {
      return scope_invalid_outcome("missing exact path field `files`");
    }
    auto paths = exact_upload_files(arguments);
    if (!paths) {
      return std::move(paths.error());
    }
    Json canonical = Json::array();
    for (auto& path : *paths) {
      canonical.push_back(path);
    }
    resource = {{"kind", "browser_upload"},
                {"target_id", string_or_null(arguments, "target_id")},
                {"tab_id", string_or_null(arguments, "tab_id")},
                {"ref", string_or_null(arguments, "ref")},
                {"direction", "local_to_browser"},
                {"canonical_paths", canonical}};
    prompt =
        "Allow Ovro to upload " + std::to_string(paths->size()) + " exact local file(s) to this browser tab";
    rewrites.emplace_back("files", std::move(canonical));
  } else if (kind == ToolResource::clipboard_write) {
    const bool image = string_of(member(&arguments, "image_path")) != nullptr;
    const std::string key = image ? "image_path" : "file_path";
    auto text = exact_path_argument(arguments, key);
    if (!text) {
      return std::move(text.error());
    }
    auto path = resolve_exact_clipboard_file(*text);
    if (!path) {
      return std::move(path.error());
    }
    const std::string content_kind = image ? "image" : "file_url";
    resource = {{"kind", "clipboard_local_file"},
                {"content_kind", content_kind},
                {"direction", "local_to_clipboard"},
                {"canonical_source_path", *path}};
    prompt = "Allow Ovro to read this exact local " + content_kind + " into the clipboard";
    rewrites.emplace_back(key, *path);
  } else {
    return scope_invalid_outcome("the file-transfer operation has no reviewed exact scope");
  }
  for (auto& [key, value] : rewrites) {
    arguments[key] = std::move(value);
  }
  return admit_exact_resource(driver, context,
                              ScopeAdmission{seconds(1800), seconds(28800), "file_transfer_and_output",
                                             prompt + " using " + name, ToolRiskClass::r3},
                              std::move(resource), session_id, std::move(stop));
}

std::expected<Json, ToolCallOutcome> attest_protected_resource_scope(
    DriverRuntime& driver, DriverTool& tool, const ScopeAdmission& admission, const Json& arguments,
    const AuthorizationContext& context, const std::optional<std::string>& session_id, std::stop_token stop) {
  if (context.permission_mode() == SessionPermissionMode::unrestricted && !context.capability_manifest()) {
    return Json(nullptr);
  }
  auto attested = attest_protected_resource_guarded(tool, admission.class_name, arguments, stop);
  if (!attested) {
    return std::unexpected(scope_invalid_outcome(std::move(attested.error())));
  }
  if (!attested->has_value()) {
    return std::unexpected(
        scope_invalid_outcome("the concrete tool cannot attest an exact protected resource scope"));
  }
  Json resource = std::move(**attested);
  if (admission.class_name == "process_control") {
    bool owned = false;
    const Json* pid = member(member(&resource, "fingerprint"), "pid");
    if (auto value = signed_of(pid); value && session_id) {
      owned = driver.launched.has_launched_pid(*session_id, *value);
    }
    if (resource.is_object()) {
      resource["driver_owned"] = owned;
    }
  }
  if (auto refused =
          admit_exact_resource(driver, context, admission, resource, session_id, std::move(stop))) {
    return std::unexpected(std::move(*refused));
  }
  return resource;
}

std::optional<ToolCallOutcome> recheck_protected_resource_scope(
    DriverRuntime& driver, DriverTool& tool, std::string_view class_name, const Json& arguments,
    const AuthorizationContext& context, const Json& admitted, const std::optional<std::string>& session_id,
    std::stop_token stop) {
  if (context.permission_mode() == SessionPermissionMode::unrestricted && !context.capability_manifest()) {
    return std::nullopt;
  }
  Json expected = admitted;
  if (class_name == "process_control" && expected.is_object()) {
    expected.erase("driver_owned");
  }
  auto difference = verify_protected_resource_guarded(tool, class_name, arguments, expected, std::move(stop));
  if (!difference) {
    return std::nullopt;
  }
  if (driver.consent) {
    driver.consent->revoke_grant_for_resource(context, session_id, class_name, admitted);
  }
  return refusal_outcome("protected_resource_scope_stale", std::move(*difference));
}

std::optional<ProcessFingerprint> fingerprint_of_resource(const Json& resource) {
  const Json* fingerprint = member(&resource, "fingerprint");
  if (fingerprint == nullptr) {
    return std::nullopt;
  }
  auto read = process_fingerprint_from_value(*fingerprint);
  if (!read) {
    return std::nullopt;
  }
  return std::move(*read);
}

std::optional<ProcessFingerprint> query_process_fingerprint(DriverRuntime& driver, std::uint64_t pid,
                                                            std::stop_token stop) {
  auto tool = driver.tools.find(kProcessIdentityTool);
  if (!tool) {
    return std::nullopt;
  }
  auto attested =
      attest_protected_resource_guarded(*tool, "process_control", Json{{"pid", pid}}, std::move(stop));
  if (!attested || !attested->has_value()) {
    return std::nullopt;
  }
  return fingerprint_of_resource(**attested);
}

void add_process_identity(DriverRuntime& driver, Json& resource, std::int64_t pid, std::stop_token stop) {
  if (pid >= 0) {
    if (auto fingerprint = query_process_fingerprint(driver, static_cast<std::uint64_t>(pid), stop)) {
      resource["fingerprint"] = process_fingerprint_to_value(*fingerprint);
    }
  }
  auto list = driver.tools.find(kAppListTool);
  if (!list) {
    return;
  }
  ToolCallOutcome outcome = call_tool_guarded(*list, kAppListTool, Json::object(), std::move(stop));
  if (outcome.is_error || !outcome.structured_content) {
    return;
  }
  const Json* apps = member(&*outcome.structured_content, "apps");
  if (apps == nullptr || !apps->is_array()) {
    return;
  }
  for (const auto& app : *apps) {
    if (signed_of(member(&app, "pid")) != pid) {
      continue;
    }
    for (std::string_view key : {"bundle_id", "launch_path"}) {
      if (const Json* value = member(&app, key)) {
        resource[std::string(key)] = *value;
      }
    }
    return;
  }
}

std::string launch_key(const std::optional<std::string>& session_id, std::string_view runtime_prefix) {
  if (session_id) {
    return *session_id;
  }
  std::string key(runtime_prefix);
  key.push_back('\0');
  key.append("anonymous-launch");
  return key;
}

std::optional<std::pair<Json, std::string>> computer_history_scope(std::string_view tool) {
  const ToolResource kind = ovro_driver_contract::tool_resource(tool);
  if (kind == ToolResource::history_status) {
    return std::pair{Json{{"kind", "computer_history"}, {"operation", "status"}},
                     std::string("Allow Ovro to inspect Computer History status")};
  }
  if (kind == ToolResource::history_query) {
    return std::pair{Json{{"kind", "computer_history"}, {"operation", "query"}},
                     std::string("Allow Ovro to read encrypted Computer History metadata")};
  }
  return std::nullopt;
}

}  // namespace ovro_driver_core

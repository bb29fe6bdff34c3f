#include "local_folders/folder_event.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "services/common.hpp"
#include "support/url.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using support::json::Value;

bool is_lower_hex32(std::string_view text) {
  return text.size() == 32 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_worker_id(std::string_view text) {
  return text.starts_with("wk-") && is_lower_hex32(text.substr(3));
}

struct Snapshot {
  std::string worker;
  std::vector<Grant> folders;
  bool online = false;
  bool picking = false;
  std::optional<bool> enabled;
  std::optional<std::string> error;
};

}  // namespace

std::string_view probe_folder_state(const std::string& path) {
  if (path.empty()) {
    return "missing";
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (dir) {
    return "ready";
  }
  return errno == EACCES || errno == EPERM ? "permission" : "missing";
}

std::optional<Value> folder_event_detail(LocalFolders& folders) {
  Snapshot snapshot;
  {
    auto record = folders.record.lock();
    if (!record) {
      return std::nullopt;
    }
    const auto& r = **record;
    if (r.saved) {
      snapshot.worker = r.saved->worker;
      snapshot.folders = r.saved->folders;
    }
    snapshot.online = r.online;
    snapshot.picking = r.picking;
    snapshot.enabled = r.enabled;
    snapshot.error = r.error;
  }
  // Keys in byte order give each folder object its members as id, name, state.
  auto list = Value::array();
  for (const auto& grant : snapshot.folders) {
    list.push_back({{"id", grant.id}, {"name", grant.name}, {"state", probe_folder_state(grant.path)}});
  }
  Value detail = Value::object();
  detail["enabled"] = snapshot.enabled ? Value(*snapshot.enabled) : Value(nullptr);
  detail["error"] = snapshot.error ? Value(*snapshot.error) : Value(nullptr);
  detail["folders"] = std::move(list);
  detail["online"] = snapshot.online;
  detail["picking"] = snapshot.picking;
  detail["platform"] = services::kPlatformName;
  detail["worker"] = snapshot.worker;
  return detail;
}

std::string folder_event_script(const Value& detail) {
  return "window.dispatchEvent(new CustomEvent('velkor-local-folders',{detail:" +
         support::json::write_script_literal(detail) + "}));";
}

bool is_pairing_code(std::string_view text) {
  return text.size() >= 32 && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                  c == '-';
         });
}

std::optional<FolderNavigation> read_folder_navigation(std::string_view target, std::string_view console,
                                                       std::string_view nonce) {
  const auto url = support::url::parse(target);
  if (!url || !url->pathname().starts_with(kFoldersAddressPrefix)) {
    return std::nullopt;
  }
  const auto console_url = support::url::parse(console);
  if (!console_url || !url->same_origin(*console_url) || url->protocol() != "https:" ||
      !url->username().empty() || !url->password().empty() || url->has_query() || url->has_fragment() ||
      !is_lower_hex32(nonce)) {
    return FolderIgnored{};
  }
  std::vector<std::string_view> segments;
  auto rest = url->pathname().substr(kFoldersAddressPrefix.size());
  for (;;) {
    const auto slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(slash + 1);
  }
  if (segments.size() < 3 || segments[1] != nonce || !is_worker_id(segments[2])) {
    return FolderIgnored{};
  }
  const std::string worker(segments[2]);
  if (segments.size() == 3 && segments[0] == "status") {
    return FolderStatus{worker};
  }
  if (segments.size() == 4 && segments[0] == "add" && is_pairing_code(segments[3])) {
    return FolderAdd{worker, std::string(segments[3])};
  }
  if (segments.size() == 4 && segments[0] == "remove" && is_folder_id(segments[3])) {
    return FolderRemove{worker, std::string(segments[3])};
  }
  return FolderIgnored{};
}

}  // namespace velkor_tarvo::local_folders

#include "ovro_driver_core/manifest_raw.hpp"

namespace ovro_driver_core {

namespace {

using yaml::assign;
using yaml::Node;
using yaml::NodeKind;
using yaml::ReadContext;
using yaml::Status;

Status read_strings(ReadContext& c, const Node& node, std::vector<std::string>& out) {
  return yaml::read_list(c, node, [&](const Node& item) -> Status {
    return assign(yaml::read_text(c, item), out.emplace_back());
  });
}

Status read_pids(ReadContext& c, const Node& node, std::vector<std::int64_t>& out) {
  return yaml::read_list(c, node, [&](const Node& item) -> Status {
    return assign(yaml::read_i64(c, item), out.emplace_back());
  });
}

Status read_tool_set(ReadContext& c, const Node& node, RawToolSet& out) {
  return yaml::read_struct(c, node, "RawToolSet", {"tools"}, {},
                           [&](std::size_t, const Node& value) { return read_strings(c, value, out.tools); });
}

Status read_window(ReadContext& c, const Node& node, std::string_view name, RawExistingProfile& out) {
  return yaml::read_struct(c, node, name, {"pid", "window_id"}, {0, 1},
                           [&](std::size_t field, const Node& value) -> Status {
                             if (field == 0) {
                               return assign(yaml::read_i64(c, value), out.pid);
                             }
                             return assign(yaml::read_u64(c, value), out.window_id);
                           });
}

Status read_application(ReadContext& c, const Node& node, RawApplicationResource& out) {
  return yaml::read_struct(c, node, "RawApplicationResource",
                           {"bundle_id", "executable", "launch", "windows", "terminate"}, {},
                           [&](std::size_t field, const Node& value) -> Status {
                             switch (field) {
                               case 0:
                                 return assign(yaml::read_optional_text(c, value), out.bundle_id);
                               case 1:
                                 return assign(yaml::read_optional_text(c, value), out.executable);
                               case 2:
                                 return assign(yaml::read_bool(c, value), out.launch);
                               case 3:
                                 return assign(yaml::read_optional_text(c, value), out.windows);
                               default:
                                 return assign(yaml::read_optional_text(c, value), out.terminate);
                             }
                           });
}

Status read_browser(ReadContext& c, const Node& node, RawBrowserResources& out) {
  return yaml::read_struct(
      c, node, "RawBrowserResources", {"existing_profiles", "profiles", "origins"}, {},
      [&](std::size_t field, const Node& value) -> Status {
        switch (field) {
          case 0:
            return yaml::read_list(c, value, [&](const Node& item) {
              return read_window(c, item, "RawExistingProfile", out.existing_profiles.emplace_back());
            });
          case 1:
            return yaml::read_list(c, value, [&](const Node& item) {
              RawBrowserProfile& profile = out.profiles.emplace_back();
              return yaml::read_struct(c, item, "RawBrowserProfile", {"kind"}, {0},
                                       [&](std::size_t, const Node& kind) {
                                         return assign(yaml::read_text(c, kind), profile.kind);
                                       });
            });
          default:
            return read_strings(c, value, out.origins);
        }
      });
}

Status read_desktop(ReadContext& c, const Node& node, RawDesktopResources& out) {
  return yaml::read_struct(c, node, "RawDesktopResources", {"applications", "windows", "display"}, {},
                           [&](std::size_t field, const Node& value) -> Status {
                             switch (field) {
                               case 0:
                                 return read_pids(c, value, out.applications);
                               case 1:
                                 return yaml::read_list(c, value, [&](const Node& item) {
                                   return read_window(c, item, "RawDesktopWindow",
                                                      out.windows.emplace_back());
                                 });
                               default:
                                 return assign(yaml::read_bool(c, value), out.display);
                             }
                           });
}

// The directory form of a path item, read as untagged content: only a mapping with one text `dir`
// and at most one boolean `recursive` fits; other keys are skipped.
std::optional<RawDirectoryResource> directory_form(const Node& node) {
  if (node.kind != NodeKind::mapping) {
    return std::nullopt;
  }
  RawDirectoryResource out;
  bool dir = false;
  bool recursive = false;
  for (const auto& [key, value] : node.entries) {
    if (!yaml::is_string_scalar(key)) {
      continue;
    }
    if (key.text == "dir") {
      if (dir || value.kind != NodeKind::scalar ||
          yaml::resolve_scalar(value).type != yaml::ScalarType::string) {
        return std::nullopt;
      }
      dir = true;
      out.dir = value.text;
    } else if (key.text == "recursive") {
      const yaml::ResolvedScalar flag = yaml::resolve_scalar(value);
      if (recursive || value.kind != NodeKind::scalar || flag.type != yaml::ScalarType::boolean) {
        return std::nullopt;
      }
      recursive = true;
      out.recursive = flag.boolean;
    }
  }
  if (!dir) {
    return std::nullopt;
  }
  return out;
}

Status read_paths(ReadContext& c, const Node& node, std::vector<RawPathResource>& out) {
  return yaml::read_list(c, node, [&](const Node& item) -> Status {
    if (yaml::is_string_scalar(item)) {
      out.emplace_back(item.text);
      return {};
    }
    if (auto directory = directory_form(item)) {
      out.emplace_back(std::move(*directory));
      return {};
    }
    return std::unexpected(c.error(item, "data did not match any variant of untagged enum RawPathResource"));
  });
}

Status read_files(ReadContext& c, const Node& node, RawFileResources& out) {
  return yaml::read_struct(c, node, "RawFileResources", {"read", "write"}, {},
                           [&](std::size_t field, const Node& value) {
                             return read_paths(c, value, field == 0 ? out.read : out.write);
                           });
}

Status read_changes(ReadContext& c, const Node& node, RawDriverConfigurationResources& out) {
  return yaml::read_struct(
      c, node, "RawDriverConfigurationResources", {"changes"}, {}, [&](std::size_t, const Node& value) {
        return yaml::read_list(c, value, [&](const Node& item) {
          RawConfigurationChange& change = out.changes.emplace_back();
          return yaml::read_struct(c, item, "RawConfigurationChange", {"key", "value"}, {0, 1},
                                   [&](std::size_t field, const Node& member) -> Status {
                                     if (field == 0) {
                                       return assign(yaml::read_text(c, member), change.key);
                                     }
                                     return assign(yaml::read_any(c, member), change.value);
                                   });
        });
      });
}

Status read_resources(ReadContext& c, const Node& node, RawResources& out) {
  return yaml::read_struct(
      c, node, "RawResources",
      {"apps", "browser", "desktop", "files", "processes", "driver_configuration", "computer_history"}, {},
      [&](std::size_t field, const Node& value) -> Status {
        switch (field) {
          case 0:
            return yaml::read_list(c, value, [&](const Node& item) {
              return read_application(c, item, out.apps.emplace_back());
            });
          case 1:
            return read_browser(c, value, out.browser);
          case 2:
            return read_desktop(c, value, out.desktop);
          case 3:
            return read_files(c, value, out.files);
          case 4:
            return yaml::read_struct(
                c, value, "RawProcessResources", {"terminate"}, {},
                [&](std::size_t, const Node& pids) { return read_pids(c, pids, out.processes.terminate); });
          case 5:
            return read_changes(c, value, out.driver_configuration);
          default:
            return yaml::read_struct(c, value, "RawComputerHistoryResources", {"operations"}, {},
                                     [&](std::size_t, const Node& operations) {
                                       return read_strings(c, operations, out.computer_history.operations);
                                     });
        }
      });
}

}  // namespace

yaml::Read<RawManifest> parse_raw_manifest_yaml(std::string_view bytes) {
  auto root = yaml::parse_root(bytes);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  ReadContext c;
  RawManifest out;
  auto read = yaml::read_struct(
      c, *root, "RawManifest",
      {"version", "mode", "expires_after", "idle_timeout", "resources", "allow", "deny", "ask"}, {0},
      [&](std::size_t field, const Node& value) -> Status {
        switch (field) {
          case 0:
            return assign(yaml::read_u32(c, value), out.version);
          case 1:
            return assign(yaml::read_optional_text(c, value), out.mode);
          case 2:
            return assign(yaml::read_optional_text(c, value), out.expires_after);
          case 3:
            return assign(yaml::read_optional_text(c, value), out.idle_timeout);
          case 4:
            return read_resources(c, value, out.resources);
          case 5:
            return read_tool_set(c, value, out.allow);
          case 6:
            return read_tool_set(c, value, out.deny);
          default:
            if (value.is_null()) {
              out.ask.reset();
              return {};
            }
            return read_tool_set(c, value, out.ask.emplace());
        }
      });
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return out;
}

}  // namespace ovro_driver_core

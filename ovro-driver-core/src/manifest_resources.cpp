#include "manifest_resources.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/unicode.hpp"
#include "support/url.hpp"

namespace ovro_driver_core {

namespace manifest_detail {

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    auto c = support::unicode::decode_next(text, next);
    if (!c || !support::unicode::is_white_space(*c)) {
      break;
    }
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t next = start;
    auto c = support::unicode::decode_next(text, next);
    if (!c || next != end || !support::unicode::is_white_space(*c)) {
      break;
    }
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

std::string os_error(int error) {
  return std::strerror(error);
}

// Components of an absolute path with repeated separators and "." dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") {
      out.push_back(part);
    }
    i = end + 1;
  }
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    out += '/';
    out += parts[i];
  }
  return out.empty() ? "/" : out;
}

std::expected<std::string, std::string> real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    return std::unexpected(os_error(errno));
  }
  return std::string(resolved.get());
}

}  // namespace

}  // namespace manifest_detail

using manifest_detail::trim;

std::expected<std::string, std::string> resolve_path_safely(std::string_view path) {
  using namespace manifest_detail;
  // File calls stop at a NUL, so the entry looked at would not be the one the manifest names.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected("path could not be inspected safely");
  }
  const std::vector<std::string_view> parts = components(path);
  std::string resolved;
  struct stat info {};
  const std::string whole = join(parts, parts.size());
  if (::stat(whole.c_str(), &info) == 0) {
    auto real = real_path(whole);
    if (!real) {
      return real;
    }
    resolved = std::move(*real);
  } else {
    // Walk up to the deepest ancestor that exists; the names below it do not exist yet.
    std::size_t existing = parts.size();
    for (;;) {
      const std::string current = join(parts, existing);
      if (::stat(current.c_str(), &info) == 0) {
        break;
      }
      if (::lstat(current.c_str(), &info) == 0) {
        return std::unexpected(S_ISLNK(info.st_mode) ? "path contains a broken symbolic link"
                                                     : "path contains an unavailable filesystem entry");
      }
      const int error = errno;
      // A file where a folder should be shows as ENOTDIR: keep walking, so the deepest existing ancestor
      // is found and refused for what it is.
      if (error != ENOENT && error != ENOTDIR) {
        return std::unexpected(os_error(error));
      }
      if (existing == 0) {
        return std::unexpected("path has no existing ancestor");
      }
      --existing;
    }
    const std::string ancestor = join(parts, existing);
    if (::stat(ancestor.c_str(), &info) != 0) {
      return std::unexpected(os_error(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
      return std::unexpected("deepest existing ancestor is not a directory");
    }
    auto real = real_path(ancestor);
    if (!real) {
      return real;
    }
    resolved = std::move(*real);
    for (std::size_t i = existing; i < parts.size(); ++i) {
      if (parts[i] == "." || parts[i] == ".." || parts[i].empty()) {
        return std::unexpected("path contains an unsafe component");
      }
      if (resolved.back() != '/') {
        resolved += '/';
      }
      resolved += parts[i];
    }
  }
  // Two differently encoded names must not turn into one replacement-character text.
  if (!support::unicode::is_valid_utf8(resolved)) {
    return std::unexpected("path is not valid UTF-8");
  }
  return resolved;
}

std::expected<std::string, std::string> canonical_browser_origin(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed == "about:blank") {
    return std::string("about:blank");
  }
  support::url::ParseOptions options;
  options.allow_any_scheme = true;
  auto url = support::url::parse(trimmed, options);
  if (!url) {
    return std::unexpected("invalid browser URL or origin '" + std::string(text) + "'");
  }
  if (url->scheme() != support::url::Scheme::http && url->scheme() != support::url::Scheme::https) {
    return std::unexpected("browser URL or origin '" + std::string(text) + "' must use http or https");
  }
  if (url->hostname().empty()) {
    return std::unexpected("browser URL or origin '" + std::string(text) + "' has no host");
  }
  std::string origin = url->scheme() == support::url::Scheme::https ? "https://" : "http://";
  origin += url->hostname();
  if (auto port = url->port_number()) {
    origin += ":" + std::to_string(*port);
  }
  return origin;
}

namespace manifest_detail {

std::expected<std::set<std::int64_t>, std::string> validate_pid_list(std::string_view label,
                                                                     const std::vector<std::int64_t>& pids) {
  std::set<std::int64_t> out;
  for (std::int64_t pid : pids) {
    if (pid < 1) {
      return std::unexpected(std::string(label) + " entries must be positive pids");
    }
    if (!out.insert(pid).second) {
      return std::unexpected(std::string(label) + " repeats pid " + std::to_string(pid));
    }
  }
  return out;
}

std::expected<std::vector<ApplicationIdentity>, std::string> validate_application_resources(
    const std::vector<RawApplicationResource>& apps) {
  constexpr std::string_view kExactlyOne =
      "each application resource must declare exactly one of bundle_id or executable";
  std::vector<ApplicationIdentity> out;
  for (const RawApplicationResource& app : apps) {
    ApplicationIdentity identity;
    std::optional<std::string_view> bundle =
        app.bundle_id ? std::optional(trim(*app.bundle_id)) : std::nullopt;
    std::optional<std::string_view> executable =
        app.executable ? std::optional(trim(*app.executable)) : std::nullopt;
    if (bundle && bundle->empty()) {
      bundle.reset();
    }
    if (executable && executable->empty()) {
      executable.reset();
    }
    if (executable) {
      if (bundle) {
        return std::unexpected(std::string(kExactlyOne));
      }
      if (executable->front() != '/') {
        return std::unexpected("application executable identities must be canonical absolute paths");
      }
      auto resolved = resolve_path_safely(*executable);
      if (!resolved) {
        return std::unexpected(resolved.error());
      }
      identity.executable = std::move(*resolved);
    } else if (!bundle) {
      return std::unexpected(std::string(kExactlyOne));
    } else {
      identity.bundle_id = std::string(*bundle);
    }
    if (app.windows && *app.windows != "all") {
      return std::unexpected("unsupported application windows scope '" + *app.windows + "'; expected all");
    }
    if (app.terminate) {
      if (*app.terminate == "deny") {
        identity.terminate_scope = ApplicationTerminateScope::deny;
      } else if (*app.terminate == "driver_launched") {
        identity.terminate_scope = ApplicationTerminateScope::driver_launched;
      } else if (*app.terminate == "any") {
        identity.terminate_scope = ApplicationTerminateScope::any;
      } else {
        return std::unexpected("unsupported application terminate scope '" + *app.terminate +
                               "'; expected deny, driver_launched, or any");
      }
    }
    identity.launch = app.launch;
    for (const ApplicationIdentity& earlier : out) {
      if ((identity.bundle_id && earlier.bundle_id == identity.bundle_id) ||
          (identity.executable && earlier.executable == identity.executable)) {
        return std::unexpected("application resources repeat an identity");
      }
    }
    out.push_back(std::move(identity));
  }
  return out;
}

std::expected<std::string, std::string> validate_manifest_path(std::string_view label, std::string_view raw) {
  const std::string_view t = trim(raw);
  const std::string prefix = std::string(label) + " path '" + std::string(raw) + "' ";
  bool parent_reference = false;
  for (std::string_view part : components(t)) {
    parent_reference = parent_reference || part == "..";
  }
  if (t.empty() || t.front() != '/' || parent_reference) {
    return std::unexpected(prefix + "must be absolute and contain no '..' components");
  }
  if (components(t).empty()) {
    return std::unexpected(prefix + "must not name a filesystem root");
  }
  if (t.back() == '/') {
    return std::unexpected(prefix + "must not end with a directory separator");
  }
  auto resolved = resolve_path_safely(t);
  if (!resolved) {
    return std::unexpected(prefix + "could not be resolved safely: " + resolved.error());
  }
  return resolved;
}

std::expected<FileScope, std::string> validate_file_resources(std::string_view label,
                                                              const std::vector<RawPathResource>& entries,
                                                              std::uint32_t version) {
  FileScope scope;
  for (const RawPathResource& entry : entries) {
    if (const auto* path = std::get_if<std::string>(&entry)) {
      auto resolved = validate_manifest_path(label, *path);
      if (!resolved) {
        return std::unexpected(resolved.error());
      }
      scope.exact_paths.insert(std::move(*resolved));
      continue;
    }
    const auto& directory = std::get<RawDirectoryResource>(entry);
    if (version == 1) {
      return std::unexpected(std::string(label) +
                             " directory roots require capability manifest version 2 or later");
    }
    auto resolved = validate_manifest_path(label, directory.dir);
    if (!resolved) {
      return std::unexpected(resolved.error());
    }
    struct stat info {};
    if (::stat(resolved->c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      return std::unexpected(std::string(label) + " directory root must name a directory");
    }
    // Resolved paths are canonical, so comparing their texts compares their components.
    const DirectoryRoot root{std::move(*resolved), directory.recursive};
    for (const DirectoryRoot& earlier : scope.directory_roots) {
      if (earlier == root) {
        return std::unexpected(std::string(label) + " repeats directory root '" + root.path + "'");
      }
    }
    scope.directory_roots.push_back(root);
  }
  return scope;
}

}  // namespace manifest_detail

}  // namespace ovro_driver_core

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// What the app serves under its own origin. Implemented by the app's embedded asset store.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // Exact, case-sensitive path with its leading "/" -> the decompressed bytes.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // The script hashes ("'sha256-…'") to add to the page's script-src.
  virtual std::vector<std::string> script_hashes(std::string_view page_path) const = 0;
};

struct AssetResponse {
  int status = 200;
  std::string path;          // the entry served, e.g. "/index.html"
  std::string content_type;  // also present in `headers`
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Content type by extension; "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

// Adds the hashes to the script-src directive (creating it after default-src when absent).
std::string extend_script_src(std::string_view policy, const std::vector<std::string>& hashes);

// Answers a request for an address under the app's origin: the path names the asset (empty:
// "index.html"); query and fragment play no part; a missing name is tried with ".html", then with
// "/index.html", then "index.html" itself is served. HTML pages carry the policy with their script
// hashes. 404 when nothing can be served, or the address is not under the app's origin.
AssetResponse respond_to_asset_request(const AssetSource& source, std::string_view url,
                                       std::string_view content_security_policy);

}  // namespace platform

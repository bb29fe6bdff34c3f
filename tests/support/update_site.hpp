#pragma once

// The maker's update site for an app that runs as an AppImage: the AppImage itself (APPIMAGE names
// it), and a release signed with a key of the test's own whose package is a script that, started as
// the new program, writes its arguments to `marker()`. The site is served by a LoopbackCompany
// entered with kUpdateHost.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fake_company/server.hpp"
#include "minisign_signer.hpp"
#include "release_fixture.hpp"
#include "scoped_env.hpp"
#include "support/json.hpp"
#include "temp_dir.hpp"

namespace velkor_tarvo::testing {

class UpdateSite {
 public:
  // What the running AppImage holds before an update replaces it.
  static constexpr std::string_view kRunningAppImage = "#!/bin/sh\nexit 3\n";

  explicit UpdateSite(const velkor_test::TempDir& scratch)
      : appimage_(scratch.write("apps/VelkorBot.AppImage", kRunningAppImage)), marker_(scratch / "started") {
    ::chmod(appimage_.c_str(), 0755);
    env_.set("APPIMAGE", appimage_.string());
    release_.package = script_package(marker_);
    published_ = publish(signer_, release_);
  }

  // The manifest and the package, paced 10 bytes a chunk so that a client sees its progress; `ahead`
  // are answered first.
  fake_company::Scenario scenario(std::vector<fake_company::Route> ahead = {}) const {
    fake_company::Scenario out;
    out.routes = std::move(ahead);
    auto routes = fake_company::update_routes({published_.manifest,
                                               {{release_.package_path(), release_.package}},
                                               10,
                                               std::chrono::milliseconds(1)});
    out.routes.insert(out.routes.end(), routes.begin(), routes.end());
    return out;
  }

  const velkor_test::MinisignSigner& signer() const { return signer_; }
  const Release& release() const { return release_; }
  const std::string& manifest() const { return published_.manifest; }
  const std::filesystem::path& appimage() const { return appimage_; }
  const std::filesystem::path& marker() const { return marker_; }

 private:
  // A package that is a script: started as the new program, it writes its arguments to `marker`.
  static std::string script_package(const std::filesystem::path& marker) {
    std::string script = "#!/bin/sh\necho started \"$@\" > '" + marker.string() + "'\n";
    script.resize(1000, '#');
    script.back() = '\n';
    return script;
  }

  std::filesystem::path appimage_;
  std::filesystem::path marker_;
  velkor_test::ScopedEnv env_;
  velkor_test::MinisignSigner signer_;
  Release release_;
  PublishedRelease published_;
};

// The update statuses a page was given, in order: each of its evaluations that publishes one.
template <class Evaluations>
std::vector<support::json::Value> published_statuses(const Evaluations& evaluations) {
  std::vector<support::json::Value> out;
  for (const auto& evaluation : evaluations) {
    const std::string open = "value:Object.freeze(";
    const auto from = evaluation.script.find(open);
    if (from == std::string::npos) {
      continue;
    }
    const auto begin = from + open.size();
    out.push_back(
        *support::json::parse(evaluation.script.substr(begin, evaluation.script.find("),writable") - begin)));
  }
  return out;
}

}  // namespace velkor_tarvo::testing

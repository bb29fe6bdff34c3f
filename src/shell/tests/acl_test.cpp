#include "shell/acl.hpp"

#include <gtest/gtest.h>

#include "shell/commands.hpp"
#include "shell_fixture.hpp"

namespace velkor_tarvo {
namespace {

struct Surface {
  std::string webview;
  std::string prefix;  // the commands it is granted: its own prefix, or none of the two
};

const Surface kSurfaces[] = {{"main", ""}, {"desktop-consent", "desktop_"}, {"notch", "workspace_"}};

bool granted(const Surface& surface, std::string_view command) {
  if (surface.prefix.empty()) {
    return !command.starts_with("desktop_") && !command.starts_with("workspace_");
  }
  return command.starts_with(surface.prefix);
}

TEST(AccessControl, ResolvesEveryCommandFromExactlyOneLabel) {
  const auto control = shell::build_access_control();
  EXPECT_TRUE(control.resolved.denied.empty());
  ASSERT_EQ(control.resolved.allowed.size(), shell::command_table().size());
  for (const auto& entry : shell::command_table()) {
    const auto rules = control.resolved.allowed.find(entry.name);
    ASSERT_NE(rules, control.resolved.allowed.end()) << entry.name;
    ASSERT_EQ(rules->second.size(), 1u);
    const auto& rule = rules->second.front();
    EXPECT_EQ(rule.context, shell::ExecutionContext::local);
    EXPECT_EQ(rule.windows.size() + rule.webviews.size(), 1u) << entry.name;
  }
  const auto& app = control.manifests.front();
  EXPECT_EQ(app.key, shell::kAppManifestKey);
  // One allow and one deny permission a command.
  EXPECT_EQ(app.permissions.size(), 2 * shell::command_table().size());
  EXPECT_TRUE(app.default_set.empty());
  EXPECT_EQ(
      std::ranges::count_if(app.permissions,
                            [](const auto& p) { return p.identifier == "deny-desktop-permission-status"; }),
      1);
  // The framework's and the services' manifests are there, and grant nothing.
  EXPECT_EQ(control.manifests.size(), 13u);
  for (const auto& manifest : control.manifests) {
    for (const auto& permission : manifest.permissions) {
      for (const auto& command : permission.allow) {
        EXPECT_NE(shell::find_command(command), nullptr) << permission.identifier;
      }
    }
  }
}

TEST(AccessControl, GlobPatternsMatchWholeLabels) {
  EXPECT_TRUE(shell::glob_match("main", "main"));
  EXPECT_FALSE(shell::glob_match("main", "main2"));
  EXPECT_FALSE(shell::glob_match("main", "mai"));
  EXPECT_TRUE(shell::glob_match("win-*", "win-7"));
  EXPECT_TRUE(shell::glob_match("a?c*", "abcdef"));
  EXPECT_FALSE(shell::glob_match("a?c", "ac"));
}

class AccessDecision : public testing::ShellFixture {
 protected:
  void SetUp() override {
    start();
    open_notch_surfaces();
  }
};

TEST_F(AccessDecision, AdmitsEachSurfacesOwnCommandsAndRefusesTheOthers) {
  for (const auto& surface : kSurfaces) {
    for (const auto& entry : shell::command_table()) {
      if (entry.name == "quit_app" || entry.name == "cancel_connection") {
        continue;  // they end the program or the surfaces; checked by the caller tests below
      }
      const auto text = testing::rejection(call(surface.webview, std::string(entry.name)));
      const std::string refusal = "Command " + std::string(entry.name) + " not allowed by ACL";
      if (granted(surface, entry.name)) {
        EXPECT_NE(text, refusal) << surface.webview << " " << entry.name;
      } else {
        EXPECT_EQ(text, refusal) << surface.webview << " " << entry.name;
      }
    }
  }
  EXPECT_EQ(testing::rejection(call("notch", "quit_app")), "Command quit_app not allowed by ACL");
  EXPECT_EQ(testing::rejection(call("desktop-consent", "cancel_connection")),
            "Command cancel_connection not allowed by ACL");
  EXPECT_FALSE(app_->exit_code().has_value());
  EXPECT_NE(app_->window("notch"), nullptr);
}

TEST_F(AccessDecision, APageOfAnotherOriginGetsNoCommandWhateverItsLabels) {
  for (const auto& surface : kSurfaces) {
    for (const std::string url : {"https://company.example/index.html", "http://localhost/index.html",
                                  "velkor://localhost.evil/index.html", "about:blank", ""}) {
      for (const auto& entry : shell::command_table()) {
        auto pending =
            app_->invoke_as(surface.webview, std::string(entry.name), support::json::Value::object(), url);
        EXPECT_EQ(testing::rejection(answer(pending)),
                  "Command " + std::string(entry.name) + " not allowed by ACL")
            << surface.webview << " " << url << " " << entry.name;
      }
    }
  }
  EXPECT_FALSE(app_->exit_code().has_value());
}

TEST_F(AccessDecision, AWindowWhoseLabelOnlyBeginsWithMainGetsNothing) {
  platform::WindowConfig config;
  config.label = "main2";
  config.webview.url = "index.html";
  ASSERT_TRUE(app_->create_window(config).has_value());
  EXPECT_EQ(testing::rejection(call("main2", "console_address")),
            "Command console_address not allowed by ACL");
  EXPECT_EQ(testing::rejection(call("main", "console_address")), "La dirección de la consola no es válida.");
}

}  // namespace
}  // namespace velkor_tarvo

#include <gtest/gtest.h>

#include "folder_record_json.hpp"
#include "local_folders/folder_operations.hpp"

namespace velkor_tarvo::local_folders {
namespace {

using testing::write_arguments;

TEST(FolderArguments, ReadsTheObjectAndArrayForms) {
  const struct {
    std::string text;
    std::optional<Arguments> arguments;
  } cases[] = {
      {R"({"folder_id":"f1","path":"docs"})", Arguments{.folder_id = "f1", .path = "docs"}},
      {R"( {"path":"","folder_id":"f1","pattern":null,"limit":null} )", Arguments{.folder_id = "f1"}},
      {R"({"folder_id":"f1","path":"a","pattern":"*.md","limit":0,"offset":18446744073709551615,"length":5})",
       Arguments{"f1", "a", "*.md", 0, 18446744073709551615ULL, 5}},
      {R"(["f1","a",null,null,7,null])", Arguments{.folder_id = "f1", .path = "a", .offset = 7}},
      {R"({"folder_id":"f1","path":"a","extra":1})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","Path":"b"})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","path":"b"})", std::nullopt},
      {R"({"folder_id":"f1"})", std::nullopt},
      {R"({"path":"a"})", std::nullopt},
      {R"({"folder_id":"f1","path":null})", std::nullopt},
      {R"({"folder_id":1,"path":"a"})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","offset":-1})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","offset":1.5})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","offset":1.0})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","offset":18446744073709551616})", std::nullopt},
      {R"({"folder_id":"f1","path":"a","pattern":3})", std::nullopt},
      {R"(["f1","a",null,null,7])", std::nullopt},
      {R"(["f1","a",null,null,7,null,null])", std::nullopt},
      {R"([null,"a",null,null,null,null])", std::nullopt},
      {R"({"folder_id":"f1","path":"a"} x)", std::nullopt},
      {R"("f1")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_arguments(c.text);
    EXPECT_EQ(read, c.arguments);
    if (read) {
      EXPECT_EQ(read_arguments(write_arguments(*read)), read);
    }
  }
}

}  // namespace
}  // namespace velkor_tarvo::local_folders

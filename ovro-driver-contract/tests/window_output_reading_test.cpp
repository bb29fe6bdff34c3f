// Reading the application and window listings and the window state, and the window state check.

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "ovro_driver_contract/catalog.hpp"
#include "ovro_driver_contract/registry.hpp"
#include "read_case.hpp"

namespace {

using ovro_driver_contract::Value;

class WindowOutputReading : public testing::TestWithParam<ReadCase> {};

TEST_P(WindowOutputReading, GivesTheExactOutcome) {
  EXPECT_EQ(read_by_name(GetParam()), GetParam().expected);
}

#define BOUNDS R"({"x":0,"y":0,"width":10,"height":5})"
#define WINDOW_BUT(extra) \
  R"({"window_id":1,"app_name":"a","title":"t","bounds":)" BOUNDS R"(,"is_on_screen":true)" extra "}"

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowOutputReading,
    testing::Values(
        ReadCase{"WindowStateOutput", R"({"pid":1,"window_id":2})", R"(ok {"pid":1,"window_id":2})"},
        ReadCase{"WindowStateOutput", R"({"pid":1})", "missing field `window_id`"},
        ReadCase{"WindowStateOutput", R"({"pid":null,"window_id":2})", "invalid type: null, expected u32"},
        ReadCase{"WindowStateOutput", R"({"pid":1,"window_id":2,"elements":null})",
                 R"(ok {"pid":1,"window_id":2})"},
        ReadCase{"WindowStateOutput", R"({"pid":1,"window_id":2,"elements":{}})",
                 "invalid type: map, expected a sequence"},
        ReadCase{"WindowStateOutput", "[1,2]", R"(ok {"pid":1,"window_id":2})"},
        ReadCase{"WindowStateOutput", "[1]",
                 "invalid length 1, expected struct WindowStateOutput with 23 elements"},
        ReadCase{"WindowElement", "{}", "missing field `element_index`"},
        ReadCase{"WindowElement", R"({"element_index":0,"depth":1})", "missing field `role`"},
        ReadCase{"WindowElement", R"({"element_index":0,"role":"r","depth":1,"frame":null,"min":3})",
                 R"(ok {"depth":1,"element_index":0,"min":3.0,"role":"r"})"},
        ReadCase{"WindowElement", R"({"actions":["press",1]})",
                 "invalid type: integer `1`, expected a string"},
        ReadCase{"ElementFrame", R"({"x":0,"y":0,"width":1,"height":1})", "missing field `w`"},
        ReadCase{"WindowBounds", R"({"x":0,"y":0,"w":1,"h":1})", "missing field `width`"},
        ReadCase{"WindowBounds", R"({"x":0,"y":0,"width":1,"height":2,"z":9})",
                 R"(ok {"height":2.0,"width":1.0,"x":0.0,"y":0.0})"},
        ReadCase{"WindowBounds", "[1,2,3]", "invalid length 3, expected struct WindowBounds with 4 elements"},
        ReadCase{"ListAppsOutput", "{}", "missing field `apps`"},
        ReadCase{"ListAppsOutput", R"({"apps":null})", "invalid type: null, expected a sequence"},
        ReadCase{"ListAppsOutput", R"({"apps":[]})", R"(ok {"apps":[]})"},
        ReadCase{"ListAppsOutput", "[]", "invalid length 0, expected struct ListAppsOutput with 1 element"},
        ReadCase{"AppInfo", R"({"pid":null})", "invalid type: null, expected u32"},
        ReadCase{"AppInfo", R"([7,"n",true,false])",
                 R"(ok {"active":false,"name":"n","pid":7,"running":true})"},
        ReadCase{"AppInfo", R"([7,"n",true])", "invalid length 3, expected struct AppInfo with 8 elements"},
        ReadCase{"AppInfo", R"({"pid":0,"name":"n","running":true,"active":true,"kind":""})",
                 R"(ok {"active":true,"kind":"","name":"n","pid":0,"running":true})"},
        ReadCase{"ListWindowsOutput", "[[]]", R"(ok {"windows":[]})"},
        ReadCase{"ListWindowsOutput", "[[],null]", R"(ok {"windows":[]})"},
        // pid and z_index must be present, and may be null.
        ReadCase{"WindowInfo", WINDOW_BUT(R"(,"z_index":null)"), "missing field `pid`"},
        ReadCase{
            "WindowInfo", WINDOW_BUT(R"(,"pid":null,"z_index":-3)"),
            R"(ok {"app_name":"a","bounds":{"height":5.0,"width":10.0,"x":0.0,"y":0.0},"is_on_screen":true,)"
            R"("pid":null,"title":"t","window_id":1,"z_index":-3})"},
        ReadCase{"WindowInfo", WINDOW_BUT(R"(,"pid":4)"), "missing field `z_index`"},
        ReadCase{"WindowInfo", WINDOW_BUT(R"(,"pid":4,"z_index":1.0)"),
                 "invalid type: floating point `1.0`, expected i64"},
        ReadCase{"WindowInfo", WINDOW_BUT(R"(,"pid":4,"z_index":9223372036854775808)"),
                 "invalid value: integer `9223372036854775808`, expected i64"},
        ReadCase{"WindowInfo", WINDOW_BUT(R"(,"pid":4,"z_index":0,"layer":2147483648)"),
                 "invalid value: integer `2147483648`, expected i32"},
        ReadCase{"WindowInfo", WINDOW_BUT(R"(,"pid":4,"z_index":0,"space_ids":[1,-1])"),
                 "invalid value: integer `-1`, expected u64"},
        ReadCase{
            "WindowInfo", R"([1,null,"a","t",)" BOUNDS R"(,true,null])",
            R"(ok {"app_name":"a","bounds":{"height":5.0,"width":10.0,"x":0.0,"y":0.0},"is_on_screen":true,)"
            R"("pid":null,"title":"t","window_id":1,"z_index":null})"},
        ReadCase{"WindowInfo", R"([1,null,"a","t",)" BOUNDS R"(,true])",
                 "invalid length 6, expected struct WindowInfo with 12 elements"},
        ReadCase{"WindowInfo", R"({"bounds":null})", "invalid type: null, expected struct WindowBounds"},
        ReadCase{"WindowInfo", R"({"bounds":{"x":0,"y":0,"width":1}})", "missing field `height`"},
        ReadCase{
            "ListWindowsOutput",
            R"({"windows":[)" WINDOW_BUT(R"(,"pid":1,"z_index":0)") R"(,{"window_id":2,"pid":1,"z_index":0,)"
                                                                    R"("app_name":"a","bounds":)" BOUNDS
                                                                    R"(,"is_on_screen":false}]})",
            "missing field `title`"}),
    velkor_test::case_name(&ReadCase::type, &ReadCase::json));

struct StateCheck {
  std::string_view extra;
  std::string_view failure;
};

class WindowStateCheck : public testing::TestWithParam<StateCheck> {};

TEST_P(WindowStateCheck, ReportsTheFirstBrokenRule) {
  const Value output = Value::parse(R"({"pid":1,"window_id":2)" + std::string(GetParam().extra) + "}");
  EXPECT_EQ(ovro_driver_contract::validate_tool_output("get_window_state", output).failure,
            GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WindowStateCheck,
    testing::Values(StateCheck{"", ""},
                    StateCheck{R"(,"screenshot_width":800)",
                               "screenshot dimensions must be a positive width/height pair"},
                    StateCheck{R"(,"screenshot_width":0,"screenshot_height":0)",
                               "screenshot dimensions must be a positive width/height pair"},
                    StateCheck{R"(,"screenshot_width":8,"screenshot_height":6,"screenshot_scale":1.5)", ""},
                    StateCheck{R"(,"screenshot_scale":0)", "screenshot_scale must be finite and positive"},
                    StateCheck{R"(,"screenshot_scale":-1)", "screenshot_scale must be finite and positive"},
                    StateCheck{R"(,"screenshot_scale":5e-324)", ""},
                    StateCheck{R"(,"elements":[[0,"r",0],[1,"r",1],[2,"r",1]],"returned_element_count":3,)"
                               R"("total_element_count":2)",
                               "returned_element_count exceeds total_element_count"},
                    StateCheck{R"(,"elements":[],"returned_element_count":1)",
                               "returned_element_count does not match elements"},
                    StateCheck{R"(,"returned_element_count":5)", ""},
                    StateCheck{R"(,"screenshot_height":3,"returned_element_count":5,"total_element_count":1)",
                               "screenshot dimensions must be a positive width/height pair"}),
    velkor_test::case_name(&StateCheck::extra));

TEST(WindowSchemas, ListWindowsCarriesItsOnlyOutputDescription) {
  const auto schemas = ovro_driver_contract::published_schema_by_name("list_windows");
  ASSERT_TRUE(schemas);
  const Value& window = (*schemas)["output"]["properties"]["windows"]["items"];
  EXPECT_EQ(
      window["properties"]["z_index"].dump(),
      R"({"description":"Higher values are closer to the front. Null means the provider cannot observe )"
      R"(stacking order; callers must not infer an order from array position or treat null as zero.",)"
      R"("type":["integer","null"]})");
  EXPECT_EQ(window["required"].dump(),
            R"(["window_id","pid","app_name","title","bounds","is_on_screen","z_index"])");
  EXPECT_EQ(window["properties"]["pid"].dump(),
            R"({"maximum":4294967295,"minimum":0,"type":["integer","null"]})");
  EXPECT_TRUE(window["properties"].contains("title"));
  EXPECT_EQ(window["properties"]["layer"].dump(), R"({"format":"int32","type":["integer","null"]})");
  const Value& input = (*schemas)["input"];
  EXPECT_EQ(input["properties"]["pid"].dump(), R"({"maximum":4294967295,"minimum":1,"type":"integer"})");
  EXPECT_EQ(input["required"].dump(), "[]");
  const auto apps = ovro_driver_contract::published_schema_by_name("list_apps");
  ASSERT_TRUE(apps);
  EXPECT_EQ((*apps)["input"].dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

}  // namespace

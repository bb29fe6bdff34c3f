// The programs of a sanitized build load outside libraries built without run-time type information
// (WebKit's JavaScript engine): their shared_ptr releases may run through the program's own, checked,
// copy of libstdc++'s release, and must not end the program there.

#include <gtest/gtest.h>

#include <cstdlib>

extern "C" int velkor_no_rtti_release_last_use();

namespace {

TEST(ForeignSharedPointer, ALibraryWithoutTypeInformationLetsGoOfItsObjectsInOurPrograms) {
  EXPECT_EXIT(std::exit(velkor_no_rtti_release_last_use()), ::testing::ExitedWithCode(0), "");
}

}  // namespace

#include "support/curl_library.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

// Nothing in this program links libcurl: it is in the process only once asked for, and the load started
// in the background is the one every user then gets, ready to use.
TEST(CurlLibrary, LoadsOnlyWhenAskedAndOnceForTheBackgroundStartAndEveryUse) {
  EXPECT_EQ(::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD), nullptr);

  support::curl::load_in_background();
  const auto* curl = support::curl::library();
  ASSERT_NE(curl, nullptr);
  EXPECT_EQ(support::curl::library(), curl);
  void* loaded = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(loaded, nullptr);
  if (loaded != nullptr) {
    ::dlclose(loaded);
  }

  CURL* easy = curl->easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl->easy_setopt(easy, CURLOPT_URL, "https://company.invalid/"), CURLE_OK);
  long code = -1;
  EXPECT_EQ(curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  curl->easy_cleanup(easy);

  CURLSH* share = curl->share_init();
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS), CURLSHE_OK);
  EXPECT_EQ(curl->share_cleanup(share), CURLSHE_OK);

  curl_slist* list = curl->slist_append(nullptr, "Accept:");
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->data, "Accept:");
  curl->slist_free_all(list);
}

}  // namespace

/*
 * Points the libcurl loader at a library name that doesn't exist, then checks that an API call, a
 * download and the view's status line report the same reinstall message. Nothing reaches the store
 * meanwhile, and once the name list is reset the same refresh works, so a failed load isn't
 * remembered.
 */
#include "ViewFixture.h"
#include "install/Downloader.h"
#include "store/CurlRequest.h"
#include "store/StoreClient.h"

namespace
{
const juce::String curlMissing { "The app could not load libcurl - please reinstall it." };

/** Makes libcurl impossible to load for the life of the object. */
struct WithoutLibcurl
{
    WithoutLibcurl() { quiapp::setCurlLibraryNamesForTests ({ "libcurl-that-is-not-installed.so.9" }); }
    // The empty list brings the usual names back, as the non-null curlApi() after the scope shows.
    ~WithoutLibcurl() { quiapp::setCurlLibraryNamesForTests ({}); }
};

using CurlLoader = testsupport::ViewFixture;
} // namespace

TEST_F (CurlLoader, WithoutLibcurlTheStatusAsksForAReinstallNotForANetwork)
{
    auto& v = openView();
    ASSERT_EQ (v.statusText, "");
    // From here on the log holds only requests made after the view opened.
    store.clearRequests();

    {
        const WithoutLibcurl missing;
        EXPECT_EQ (quiapp::curlApi(), nullptr);

        EXPECT_EQ (quiapp::call ("GET", "/api/catalog", {}, {}).error, curlMissing);

        const auto target = home.home().getChildFile ("package.zip");
        EXPECT_EQ (quiapp::download (store.baseUrl() + "/packages/package.zip", target, {}), curlMissing);
        EXPECT_FALSE (target.getSiblingFile ("package.zip.part").exists());

        refresh();
        EXPECT_EQ (v.statusText, curlMissing);
        EXPECT_TRUE (v.statusIsError);
    }

    EXPECT_TRUE (store.requests().empty());

    // Found again, the same requests reach the store.
    EXPECT_NE (quiapp::curlApi(), nullptr);
    refresh();
    EXPECT_EQ (v.statusText, "");
    EXPECT_EQ (store.requests().size(), 1u);
}

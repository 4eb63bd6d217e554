/*
 * Requests a ten-byte package over HTTP and checks which bytes come back, under which headers, and
 * how many the store counts as served. The serving settings make the store act as a server that
 * ignores ranges, ignores If-Range, sends the wrong part or breaks off. Settings and byte count
 * live in the server and last from one request to the next, so the tests set the first and reset
 * the second where a case depends on them.
 */
#include "TestSupport.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

// The package route plays the servers a resumed download meets.
namespace
{
class LocalStorePackages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The package is in place before the server starts. Each digit equals its own offset, so a
        // body shows directly which bytes were sent.
        folder.createDirectory();
        folder.getChildFile ("A.zip").replaceWithText ("0123456789");
        ASSERT_GT (store.start(), 0);
    }

    httplib::Result get (const httplib::Headers& headers)
    {
        httplib::Client client ("127.0.0.1", store.port());
        return client.Get ("/packages/A.zip", headers);
    }

    // The order matters: members are initialised as declared, and the store takes its path from
    // folder, which in turn comes from home.
    testsupport::TempHome home;
    juce::File folder = home.home().getChildFile ("packages");
    localstore::StoreServer store { "", folder.getFullPathName().toStdString() };
};
} // namespace

TEST_F (LocalStorePackages, RangesFollowIfRangeAndTheServingSettings)
{
    // The variants are copies of this one with a single setting changed, so a different answer can
    // be put down to that setting.
    localstore::PackageServing tagged;
    tagged.etag = "\"v1\"";
    auto rangeless = tagged;
    rangeless.honourRange = false;
    auto careless = tagged;
    careless.honourIfRange = false;
    auto misplaced = tagged;
    misplaced.misplacedStart = 2;

    struct Case
    {
        const char* name;
        localstore::PackageServing serving;
        httplib::Headers headers;
        int status;
        std::string body, contentRange;
    };

    // A range's last offset is inclusive: "bytes=6-" of ten bytes gives 6789 and "bytes 6-9/10".
    // Offset 10 lies just past the last byte, hence 416 with only the length. An If-Range tag that
    // does not match turns the request into one for the whole file.
    const Case cases[] = {
        { "whole", tagged, {}, 200, "0123456789", "" },
        { "the rest", tagged, { { "Range", "bytes=6-" } }, 206, "6789", "bytes 6-9/10" },
        { "the rest of the same file", tagged, { { "Range", "bytes=6-" }, { "If-Range", "\"v1\"" } }, 206, "6789", "bytes 6-9/10" },
        { "another file: all of it", tagged, { { "Range", "bytes=6-" }, { "If-Range", "\"v0\"" } }, 200, "0123456789", "" },
        { "past the end", tagged, { { "Range", "bytes=10-" } }, 416, "", "bytes */10" },
        { "ranges off", rangeless, { { "Range", "bytes=6-" } }, 200, "0123456789", "" },
        { "If-Range ignored", careless, { { "Range", "bytes=6-" }, { "If-Range", "\"v0\"" } }, 206, "6789", "bytes 6-9/10" },
        { "a misplaced range", misplaced, { { "Range", "bytes=6-" } }, 206, "23456789", "bytes 2-9/10" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.setPackageServing (c.serving);
        // The count adds up over requests, so without the reset it could not be compared with this
        // one body.
        store.resetPackageBytesServed();

        const auto answer = get (c.headers);
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->status, c.status);
        EXPECT_EQ (answer->body, c.body);
        // An absent header reads as an empty string, so the empty entries in the table mean that
        // no Content-Range may be sent.
        EXPECT_EQ (answer->get_header_value ("Content-Range"), c.contentRange);
        // The tag comes with every answer, the 416 included.
        EXPECT_EQ (answer->get_header_value ("ETag"), "\"v1\"");
        EXPECT_EQ (store.packageBytesServed(), (long long) c.body.size());
    }
}

TEST_F (LocalStorePackages, ACutAnswerCountsWhatWasSentAndTheDefaultTagFollowsTheFile)
{
    localstore::PackageServing cut;
    cut.cutAfter = 4;
    store.setPackageServing (cut);

    const auto answer = get ({});
    // The client may report the broken transfer as an error or hand over a short body. Both are
    // accepted, and the exact figure is checked on the server's side.
    EXPECT_TRUE (! answer || answer->body.size() < 10);
    EXPECT_EQ (store.packageBytesServed(), 4);

    // Default settings take away the cut and set no fixed tag, so the tag now has to come from the
    // store.
    store.setPackageServing ({});
    const auto before = get ({});
    folder.getChildFile ("A.zip").replaceWithText ("another, longer package");
    const auto after = get ({});

    ASSERT_TRUE (before && after);
    // Without this check, an empty first tag would also pass as different from the second.
    EXPECT_FALSE (before->get_header_value ("ETag").empty());
    EXPECT_NE (before->get_header_value ("ETag"), after->get_header_value ("ETag"));
}

/*
 * Checks how two version strings are compared and when a product counts as having an update. One
 * test runs a table of pairs through isNewerVersion; the other keeps the catalogue's version fixed
 * in a ProductState and changes only the installed one.
 */
#include "store/Version.h"
#include "store/ProductState.h"

#include <gtest/gtest.h>

TEST (Version, NewerIsDecidedPartByPartAsNumbers)
{
    struct Case
    {
        const char* offered;
        const char* installed;
        bool newer;
    };
    // Several pairs appear in both orders, because a single false cannot tell "equal" from
    // "older": "1.0" and "1.0.0" give false both ways, so they are equal.
    const Case cases[] = {
        { "1.2.10", "1.2.9", true },
        { "1.2.9", "1.2.10", false },
        { "1.0", "1.0.0", false },
        { "1.0.0", "1.0", false },
        { "1.0.1", "1.0", true },
        { "2.0", "10.0", false },
        { "1.1", "1.0.9", true },
        { "1.0.0-beta", "1.0.0", false },
        { "1.0.1-beta", "1.0.0", true },
        { "", "1.0", false },
        { "1.0", "", true },
        { "", "", false },
        { "1..2", "1.0.1", true }, // an empty part counts as 0
        { "1.2.", "1.2", false },
        { " 3.+1", "3.0", true }, // leading blanks and a sign are read
        { "1.-1", "1.0", false },
        { "v2", "1", false }, // no leading digits: 0
        { "1.4294967297", "1.0", true }, // wraps to 1 as a 32-bit number
        { "1.4294967296", "1.0", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.offered) + " vs " + c.installed);
        EXPECT_EQ (quiapp::isNewerVersion (c.offered, c.installed), c.newer);
    }
}

TEST (Version, UpdateAvailableOnlyForInstalledProducts)
{
    quiapp::ProductState state;
    state.item = juce::JSON::parse (R"({"id": "x", "version": "9.9.9"})");

    // Nothing has been set as installed yet, so even 9.9.9 in the catalogue is no update.
    EXPECT_FALSE (state.updateAvailable());

    state.installedVersion = "1.0";
    EXPECT_TRUE (state.updateAvailable());

    state.installedVersion = "9.9.9";
    EXPECT_FALSE (state.updateAvailable());
}

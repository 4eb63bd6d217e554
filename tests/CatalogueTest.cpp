/*
 * Drives the app's view against a local test store and checks how it turns the store's answers
 * into a product list, a status line, a cache file and an app update offer. Most tests set an
 * answer or a fault first, then open or refresh the view, and compare its products and cards with
 * what the cache file holds. A refused answer must leave list and cache as they were, while an
 * accepted one replaces both, even with nothing. The store settings must be in place before the
 * fetch that is meant to see them. The last test skips the network and hands parsed catalogues
 * straight to the view.
 */
#include "ViewFixture.h"
#include "store/StoreClient.h"

#include <fstream>

namespace
{
const juce::String unreachable = "Could not reach the Quillane store. Check the internet connection.";
const juce::String unreadable = "The Quillane store sent an answer the app could not read.";
// Appended to an error only while a list is on screen; with an empty list the error stands alone.
const juce::String suffix = "  (showing the last list)";

using Catalogue = testsupport::ViewFixture;

TEST_F (Catalogue, KeepsUsableElementsInOrderAndDropsTheRest)
{
    // An id must be usable as a plain file name, so separators, a leading tilde and the exact
    // names "." and ".." rule an element out. "..a" is an ordinary name and stays, and the number
    // 42 is kept as the text "42".
    store.setCatalogue (R"({"products": [
        {"id": "b", "name": "B"},
        {"name": "no id"},
        {"id": ""},
        "not an object",
        {"id": 42},
        {"id": "../escape"}, {"id": "sub/dir"}, {"id": "back\\slash"}, {"id": "."}, {"id": ".."},
        {"id": "~user"},
        {"id": "..a"},
        {"id": "a"},
        {"id": "b", "name": "second b"}
    ]})");

    auto& v = openView();

    EXPECT_EQ (productIds(), juce::StringArray ({ "b", "42", "..a", "a", "b" }));
    EXPECT_EQ (v.cards.size(), 5);
    // Duplicates stay in the list, and a lookup gives the first: "b" sits at 0 and 4 and yields 0.
    // Lookup is case-sensitive, so "A" is not found although "a" is at 3.
    EXPECT_EQ (v.indexOf ("b"), 0);
    EXPECT_EQ (v.indexOf ("a"), 3);
    EXPECT_EQ (v.indexOf ("A"), -1);
    EXPECT_EQ (v.indexOf ("../escape"), -1);
    EXPECT_EQ (v.statusText, "");
    EXPECT_FALSE (v.statusIsError);
}

TEST_F (Catalogue, BusyTextSurvivesAReloadOfTheSameProduct)
{
    store.setCatalogue (R"({"products": [{"id": "a"}, {"id": "b"}]})");
    auto& v = openView();

    // Set by hand with no job behind it, so the text seen after the reload can only have been
    // carried over from the old list.
    v.products.getReference (v.indexOf ("b")).busyText = "Downloading...";
    store.setCatalogue (R"({"products": [{"id": "c"}, {"id": "b"}]})");
    refresh();

    EXPECT_EQ (productIds(), juce::StringArray ({ "c", "b" }));
    EXPECT_EQ (v.products[0].busyText, "");
    EXPECT_EQ (v.products[1].busyText, "Downloading...");
    EXPECT_FALSE (v.cards[1]->moreButton.isEnabled());
}

TEST_F (Catalogue, CacheIsWrittenOnSuccessAndShownAtTheNextStartWithoutNetwork)
{
    const auto answer = R"({"products": [{"id": "a", "name": "A", "version": 1.5}], "app": {"version": ""}})";
    store.setCatalogue (answer);
    openView();

    ASSERT_TRUE (cacheFile().existsAsFile());
    const auto written = cacheFile().loadFileAsString();
    // The cache holds the parsed answer written out again, not the bytes received, so the expected
    // text takes the same round trip through the JSON parser.
    EXPECT_EQ (written, juce::JSON::toString (juce::JSON::parse (answer)));

    // With the first view gone and the store out of reach, the cache file is the only place the
    // next view can get product "a" from.
    view.reset();
    pointAtNothing();

    view = std::make_unique<quiapp::AppView>();
    waitForFetch();
    EXPECT_EQ (productIds(), juce::StringArray ({ "a" }));
    EXPECT_EQ (view->cards.size(), 1);

    // The failed fetch adds its error to the cached list instead of replacing it, and the cache
    // file stays as it was.
    EXPECT_EQ (view->statusText, unreachable + suffix);
    EXPECT_TRUE (view->statusIsError);
    EXPECT_EQ (productIds(), juce::StringArray ({ "a" }));
    EXPECT_EQ (cacheFile().loadFileAsString(), written);
}

// Within every limit, as large as they allow: one product, then a long array and deep nesting.
std::string hostileCatalogue()
{
    std::string text = R"({"products": [{"id": "a"}], "long": [)";

    for (int i = 0; i < quiapp::maxStoreAnswerItems - 1000; ++i)
        text += i > 0 ? ",0" : "0";

    // One level less than the limit, because the enclosing object is a level itself.
    const auto depth = (size_t) quiapp::maxStoreAnswerDepth - 1;
    return text + "], \"deep\": " + std::string (depth, '[') + std::string (depth, ']') + "}";
}

TEST_F (Catalogue, AStartDoesNotWaitForTheCache)
{
    cacheFile().getParentDirectory().createDirectory();
    // The store leaves the request hanging, so a list that appears can only be the cached one, and
    // the status must still say that the search is going on.
    localstore::Fault hang;
    hang.hang = true;
    store.setFault ("/api/catalog", hang);

    testsupport::HeldFile cache (cacheFile(), hostileCatalogue());
    // A constructor that read the cache itself would be stuck here until the hold ran out, which
    // the check after it would notice.
    view = std::make_unique<quiapp::AppView>();

    // The view is built and paints while the cache cannot be read yet.
    EXPECT_FALSE (cache.heldUntilTimeout());
    testsupport::render (*view);
    EXPECT_FALSE (cache.heldUntilTimeout());
    EXPECT_TRUE (view->products.isEmpty());

    // The cached list still comes before the store has answered.
    cache.release();
    EXPECT_TRUE (testsupport::pumpUntil ([this] { return productIds() == juce::StringArray ({ "a" }); }, 60000));
    EXPECT_EQ (view->statusText, "Looking for plug-ins and updates...");
    EXPECT_EQ (view->cards.size(), 1);
}

// Product "a", and zeros up to this many items in all.
std::string withItems (int count)
{
    std::string text = R"({"products": [{"id": "a"}], "long": [0)";

    // The text so far counts as five items, so the loop starts at 5: a count of 7 adds two more
    // zeros.
    for (int i = 5; i < count; ++i)
        text += ",0";

    return text + "]}";
}

TEST_F (Catalogue, ACacheBeyondTheLimitsShowsNoList)
{
    // No answer can come from the store, so whether "a" shows depends on the cache alone.
    pointAtNothing();
    const auto valid = std::string (R"({"products": [{"id": "a"}]})");

    struct Case
    {
        const char* name;
        std::string cache;
        bool shown;
    };
    // The last two cases differ by a single zero and pin the item limit from both sides. The
    // 300-level case is well-formed JSON with few items, so only its depth can rule it out.
    const Case cases[] = {
        { "valid", valid, true },
        { "2,000,000 levels", std::string (2000000, '['), false },
        { "products 300 levels deep", R"({"products": [{"id": "a", "more": )" + std::string (300, '[') + std::string (300, ']') + "}]}", false },
        { "as many items as allowed", withItems (quiapp::maxStoreAnswerItems), true },
        { "one item more", withItems (quiapp::maxStoreAnswerItems + 1), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        cacheFile().getParentDirectory().createDirectory();
        // The temporary stream closes at the end of this statement, so the whole text is on disk
        // before the view opens.
        std::ofstream (cacheFile().getFullPathName().toStdString()) << c.cache;

        openView();

        EXPECT_EQ (productIds(), c.shown ? juce::StringArray ({ "a" }) : juce::StringArray());
        view.reset();
    }
}

TEST_F (Catalogue, FailedFetchesKeepListAndCache)
{
    store.setCatalogue (R"({"products": [{"id": "a"}], "app": {"version": "9.0"}})");
    auto& v = openView();
    const auto cached = cacheFile().loadFileAsString();

    struct Case
    {
        const char* name;
        localstore::Fault fault;
        juce::String status;
    };
    const Case cases[] = {
        { "store error", { 503, R"({"error": "The store is resting."})" }, "The store is resting." + suffix },
        { "error without JSON", { 500, "oops", "text/plain" }, "The store answered with an error (500)." + suffix },
        { "200 with error", { 200, R"({"error": "Not today."})" }, "Not today." + suffix },
        { "login page", { 200, "<html>Hotel Wi-Fi</html>", "text/html" }, unreadable + suffix },
        { "array", { 200, R"([{"id": "x"}])" }, unreadable + suffix },
        { "NUL in an id", { 200, R"({"products": [{"id": "x\u0000/../y"}]})" }, unreadable + suffix },
        { "300 levels deep, few items", { 200, R"({"products": [{"id": "x", "more": )" + std::string (300, '[') + std::string (300, ']') + "}]}" }, unreadable + suffix },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        store.setFault ("/api/catalog", c.fault);
        refresh();

        EXPECT_EQ (v.statusText, c.status);
        EXPECT_TRUE (v.statusIsError);
        EXPECT_EQ (productIds(), juce::StringArray ({ "a" }));
        // The offered app version is kept along with the list, since a refused answer changes
        // neither.
        EXPECT_EQ (v.latestAppVersion, "9.0");
        EXPECT_EQ (cacheFile().loadFileAsString(), cached);
    }

    // The next success clears the error.
    store.clearFaults();
    refresh();
    EXPECT_EQ (v.statusText, "");
    EXPECT_FALSE (v.statusIsError);
}

/** Peak resident memory in KiB since the last resetPeakMemory(). */
juce::int64 peakMemoryKiB()
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith ("VmHWM:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    // No such line was found; the caller's check for a value above 0 then stops the test.
    return -1;
}

void resetPeakMemory()
{
    // Written in place: juce::File would write a temporary file beside it, which /proc refuses.
    std::ofstream ("/proc/self/clear_refs") << "5";
}

TEST_F (Catalogue, AnswersTooLargeOrTooDeepAreRefusedWithinBoundedMemory)
{
    store.setCatalogue (R"({"products": [{"id": "a"}]})");
    auto& v = openView();
    const auto cached = cacheFile().loadFileAsString();

    // Streamed by the store, never held whole by it.
    const auto streamed = [] (const char* start, const char* repeated, long long length) {
        localstore::Fault fault { 200, start };
        fault.repeated = repeated;
        fault.repeatedLength = length;
        return fault;
    };

    // The first case is long in bytes, the second deep, and the third packs many tiny objects into
    // few bytes, which take far more memory once parsed than as text.
    const std::pair<const char*, localstore::Fault> cases[] = {
        { "300 MB", streamed (R"({"products": [)", R"({"id": "x"},)", 300LL * 1024 * 1024) },
        { "a million levels", streamed ("", "[", 1000000) },
        { "16 MiB of small objects", streamed (R"({"products": [)", "{},", (long long) quiapp::maxStoreAnswerBytes - 1) },
    };

    for (const auto& [name, fault] : cases)
    {
        SCOPED_TRACE (name);
        store.setFault ("/api/catalog", fault);
        // Without this the peak of an earlier case would count as the starting point and hide the
        // growth of this one.
        resetPeakMemory();
        const auto before = peakMemoryKiB();
        ASSERT_GT (before, 0);

        refresh();

        // Whole MiB, rounded down: growth of 127999 KiB gives 124 and passes, 128000 KiB gives 125
        // and fails.
        const auto growthMiB = (peakMemoryKiB() - before) / 1024;
        EXPECT_LT (growthMiB, 125);
        EXPECT_EQ (v.statusText, unreadable + suffix);
        EXPECT_EQ (productIds(), juce::StringArray ({ "a" }));
        EXPECT_EQ (cacheFile().loadFileAsString(), cached);
    }
}

TEST_F (Catalogue, ErrorWithoutAListHasNoSuffix)
{
    store.setFault ("/api/catalog", { 200, "<html></html>", "text/html" });
    EXPECT_EQ (openView().statusText, unreadable);
    // An answer that could not be read must not create a cache file either.
    EXPECT_FALSE (cacheFile().exists());

    pointAtNothing();
    refresh();
    EXPECT_EQ (view->statusText, unreachable);
}

TEST_F (Catalogue, AnObjectWithoutUsableProductsEmptiesListAndCache)
{
    store.setCatalogue (R"({"products": [{"id": "a"}, {"id": "b"}]})");
    auto& v = openView();
    ASSERT_EQ (v.cards.size(), 2);

    for (const auto* answer : { R"({"products": {"id": "a"}})", R"({"app": {"version": "1.0"}})" })
    {
        SCOPED_TRACE (answer);
        // Puts one product back before each answer, or the second pass would start from a list
        // that is already empty.
        store.setCatalogue (R"({"products": [{"id": "a"}]})");
        refresh();
        ASSERT_EQ (v.products.size(), 1);

        store.setCatalogue (answer);
        refresh();

        EXPECT_TRUE (v.products.isEmpty());
        EXPECT_TRUE (v.cards.isEmpty());
        // With no rows of cards, only the 18-pixel margin is left.
        EXPECT_EQ (v.listContent.getHeight(), 18);
        // The cache was overwritten too: it now holds an answer whose "products" is an object or
        // absent, so the old list cannot return at the next start.
        EXPECT_FALSE (juce::JSON::parse (cacheFile())["products"].isArray());
    }
}

/** Stands in for the running application, so the app's own version is known. */
class RunningApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Quillane Audio"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
};

TEST_F (Catalogue, AppUpdateIsOfferedOnlyForANewerVersion)
{
    pointAtNothing();
    auto& v = openView();

    struct Case
    {
        const char* catalogue;
        bool withApp;
        bool offered;
    };
    // The running app is 1.0.0, and "1.0" counts as equal to it, not newer. Without an application
    // object the app's own version is "0", so 0.0.1 is offered and "0" is not.
    const Case cases[] = {
        { R"({"products": []})", true, false },
        { R"({"app": {"version": ""}})", true, false },
        { R"({"app": {"download": "x"}})", true, false },
        { R"({"app": {"version": "1.0.0"}})", true, false },
        { R"({"app": {"version": "0.9.9"}})", true, false },
        { R"({"app": {"version": "1.0"}})", true, false },
        { R"({"app": {"version": "1.0.1"}})", true, true },
        { R"({"app": {"version": "0.0.1"}})", false, true }, // no application object: "0"
        { R"({"app": {"version": "0"}})", false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.catalogue);
        // Lives until the end of this pass, so the app is registered while the catalogue is
        // applied and gone again before the next case.
        std::unique_ptr<RunningApp> app;

        if (c.withApp)
        {
            const auto previous = juce::JUCEApplicationBase::createInstance;
            // JUCE takes a process for a standalone app only if this pointer is set, and the
            // application constructor asserts that. The function is just a placeholder, and the
            // old value is put back once the object exists.
            juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
            app = std::make_unique<RunningApp>();
            juce::JUCEApplicationBase::createInstance = previous;
        }

        const auto catalogue = juce::JSON::parse (c.catalogue);
        v.applyCatalogue (catalogue);

        EXPECT_EQ (v.appUpdateAvailable, c.offered);
        // The version and the button text follow the catalogue even when no update is offered;
        // only the button's visibility and the banner's space depend on the offer.
        EXPECT_EQ (v.latestAppVersion, catalogue["app"]["version"].toString());
        EXPECT_EQ (v.updateButton.isVisible(), c.offered);
        EXPECT_EQ (v.updateButton.getButtonText(), "Update app to " + v.latestAppVersion);
        EXPECT_EQ (v.bannerArea.isEmpty(), ! c.offered);
    }
}
} // namespace

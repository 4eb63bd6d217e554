#pragma once

#include "TestSupport.h"
#include "app/AppView.h"
#include "localstore/StoreServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport
{
/** Waits until every queued job of the view has run and its result has been delivered. */
inline void settle (quiapp::AppView& view)
{
    pumpUntil ([&] { return view.pool.getNumJobs() == 0; }, 20000);
    pump (50);
}

/** A main view in a temporary home, talking to an in-process local store (or to nothing). */
class ViewFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT (store.start(), 0);
        store.setCatalogue (R"({"products": []})");
        home.pointStoreAt (store.baseUrl());
    }

    void TearDown() override
    {
        view.reset();
        pump (50); // drop results posted for a view that is gone
    }

    /** Builds the view and waits for the catalogue fetch that its constructor queues. */
    quiapp::AppView& openView()
    {
        view = std::make_unique<quiapp::AppView>();
        waitForFetch();
        return *view;
    }

    void waitForFetch()
    {
        EXPECT_TRUE (pumpUntil ([this] { return view->pool.getNumJobs() == 0
                                                && view->statusText != "Looking for plug-ins and updates..."; }));
    }

    void refresh()
    {
        view->reloadCatalogue();
        waitForFetch();
    }

    void pointAtNothing() { home.pointStoreAt (closedPortUrl()); }

    juce::StringArray productIds() const
    {
        juce::StringArray ids;

        for (const auto& p : view->products)
            ids.add (p.item["id"].toString());

        return ids;
    }

    juce::File installedFile (const juce::String& id) const
    {
        return home.dataFolder().getChildFile ("Installed").getChildFile (id + ".txt");
    }

    juce::File cacheFile() const
    {
        return home.dataFolder().getChildFile ("Cache").getChildFile ("catalog.json");
    }

    TempHome home;
    localstore::StoreServer store { "/nonexistent/catalog.json", "/nonexistent" };
    std::unique_ptr<quiapp::AppView> view;
};
} // namespace testsupport

/*
 * Checks the product menu from its contents to the effect of a choice. Menus are flattened into
 * plain entries that can be compared and printed, then the highlighted start item is checked for
 * keyboard and other openings. The last test sends item ids to a real view whose product list it
 * has replaced, and reads the outcome from the status text.
 */
#include "install/ProductMenu.h"
#include "TestSupport.h"
#include "ui/MenuOptions.h"

#include <gtest/gtest.h>

namespace
{
struct Entry
{
    int id;
    juce::String text;
    bool enabled;
    bool header;

    bool operator== (const Entry& other) const
    {
        return id == other.id && text == other.text && enabled == other.enabled && header == other.header;
    }
};

// GoogleTest prints entries through this when a comparison fails, so a mismatch shows readable
// items instead of raw bytes.
std::ostream& operator<< (std::ostream& out, const Entry& e)
{
    return out << e.id << " '" << e.text << "' " << (e.enabled ? "enabled" : "disabled") << (e.header ? " header" : "");
}

// Walks the top level only, as the iterator does not enter submenus unless asked to.
std::vector<Entry> entries (const juce::PopupMenu& menu)
{
    std::vector<Entry> result;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        result.push_back ({ item.itemID, item.isSeparator ? juce::String ("---") : item.text, item.isEnabled && ! item.isSectionHeader, item.isSectionHeader });
    }

    return result;
}

quiapp::ProductState record (const juce::String& json, const juce::String& installed = {}, const juce::String& lastError = {})
{
    // Filled by position with the third field left empty, so the order of ProductState's fields
    // matters here.
    return { juce::JSON::parse (json), installed, {}, lastError };
}

const Entry separator { 0, "---", true, false };
} // namespace

TEST (ProductMenu, ItemsFollowTheProductsState)
{
    const auto full = R"({"id":"s","name":"Synth","version":"1.2.0","notes":"Faster.","downloads":{"linux":"https://x.com/s.zip"}})";

    struct Case
    {
        quiapp::ProductState product;
        std::vector<Entry> expected;
    };

    // Item 2 installs or reinstalls and is disabled without a linux download, 4 needs notes that
    // are not empty, 6 needs a last error, and 5 comes after a separator once a version is
    // installed. The reinstall label names the offered version: with 1.0.0 installed it still
    // reads 1.2.0.
    const Case cases[] = {
        { record (full), { { 0, "Synth", false, true }, { 2, "Install", true, false }, { 4, "What's new in 1.2.0", true, false } } },
        { record (full, "1.0.0"), { { 0, "Synth", false, true }, { 2, "Reinstall 1.2.0", true, false }, { 4, "What's new in 1.2.0", true, false }, separator, { 5, "Uninstall Synth", true, false } } },
        { record (R"({"id":"s","name":"Synth","version":"1.2.0","notes":""})", "1.2.0"),
          { { 0, "Synth", false, true }, { 2, "Reinstall 1.2.0", false, false }, separator, { 5, "Uninstall Synth", true, false } } },
        { record (full, {}, "The installer failed:\nno space"),
          { { 0, "Synth", false, true }, { 2, "Install", true, false }, { 4, "What's new in 1.2.0", true, false }, { 6, "Why the last try failed...", true, false } } },
        { record (full, "1.0.0", "Download failed (404)."),
          { { 0, "Synth", false, true }, { 2, "Reinstall 1.2.0", true, false }, { 4, "What's new in 1.2.0", true, false }, { 6, "Why the last try failed...", true, false }, separator, { 5, "Uninstall Synth", true, false } } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (entries (quiapp::productMenu (c.product)), c.expected);
}

TEST (ProductMenu, FromTheKeyboardTheFirstChoosableItemStartsHighlighted)
{
    const auto full = R"({"id":"s","name":"Synth","version":"1.2.0","notes":"Faster.","downloads":{"linux":"https://x.com/s.zip"}})";
    const auto noDownload = R"({"id":"s","name":"Synth","version":"1.2.0","notes":"Faster."})";
    juce::PopupMenu nothing;
    nothing.addSectionHeader ("Nothing");

    struct Case
    {
        const char* what;
        juce::PopupMenu menu;
        int first;
    };

    // Without a download item 2 is there but disabled, so the search has to pass over it to 4. A
    // menu with nothing to choose gives 0.
    const Case cases[] = {
        { "install enabled", quiapp::productMenu (record (full)), 2 },
        { "install disabled: the notes", quiapp::productMenu (record (noDownload)), 4 },
        { "only a header", nothing, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (quiapp::firstChoosableItem (c.menu), c.first);
        EXPECT_EQ (quiapp::startingFrom ({}, c.menu, true).getInitiallySelectedItemId(), c.first);
        // Opened without the keyboard, no item is preselected, which the options express as 0.
        EXPECT_EQ (quiapp::startingFrom ({}, c.menu, false).getInitiallySelectedItemId(), 0);
    }
}

TEST (ProductMenu, AChoiceActsOnTheProductFoundByIdNow)
{
    testsupport::TempHome home;
    home.pointStoreAt ("http://127.0.0.1:1");
    auto view = std::make_unique<quiapp::AppView>();
    // Lets messages queued while the view was made run first, so that they do not disturb the list
    // set up below.
    testsupport::pump (200);

    view->products.clear();
    // Takes the first position, so that an index mixed up with the id would name the wrong product
    // in the status text.
    view->products.add (record (R"({"id":"other","name":"Other","version":"1.0"})"));
    // Has no downloads, so choosing install ends in a status message and fetches nothing.
    view->products.add (record (R"({"id":"s","name":"Synth","version":"1.2.0","notes":"Faster."})"));
    view->statusText = {};

    // Gone from the catalogue, dismissed, or an unknown item: nothing happens.
    quiapp::productMenuChosen (view.get(), "gone", 2);
    quiapp::productMenuChosen (view.get(), "s", 0);
    quiapp::productMenuChosen (view.get(), "s", 3);
    EXPECT_EQ (view->statusText, "");

    // The install entry goes to the install flow with the product's current position.
    quiapp::productMenuChosen (view.get(), "s", 2);
    EXPECT_EQ (view->statusText, "There is no linux download of Synth yet.");

    juce::Component::SafePointer<quiapp::AppView> weak (view.get());
    // The safe pointer turns null with the view's deletion. A choice that arrives later must do
    // nothing, and getting through the call is the check.
    view.reset();
    quiapp::productMenuChosen (weak, "s", 2);
}

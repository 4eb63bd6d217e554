// The main window as the program opens it, checked from inside: started by the layout test on a
// display of a small screen's size (with a window manager, and an Xft/DPI for 2x), it takes the
// program's own start path (the scale read from the desktop, the window placed on the work area)
// and checks that everything fits, at the size the window opens at and maximised.

#include "../TestSupport.h"
#include "app/AppView.h"
#include "app/Application.h"
#include "app/ChildCommand.h"
#include "localstore/StoreServer.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

namespace
{
using juce::Rectangle;

juce::String catalogue()
{
    juce::Array<juce::var> items;
    const char* names[] = { "Aurora Synth", "Glass Verb", "Tidal Delay", "Quill Comp", "Ember Drive",
                            "A Plug-in With A Name Much Longer Than Any Card Is Wide" };

    for (int i = 0; i < 6; ++i)
    {
        auto item = juce::JSON::parse (R"({"downloads": {"linux": "{{store}}/packages/none.zip"}})");
        item.getDynamicObject()->setProperty ("id", "p" + juce::String (i));
        item.getDynamicObject()->setProperty ("name", names[i]);
        item.getDynamicObject()->setProperty ("version", "2.0.0");
        item.getDynamicObject()->setProperty ("description", juce::String::repeatedString ("Warm tape echo with a wow and flutter control. ", i + 1).trim());
        items.add (item);
    }

    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    root->setProperty ("products", items);
    return juce::JSON::toString (juce::var (root.get()));
}

/** Where a component shows inside the view, clipped by every parent on the way. */
Rectangle<int> visibleIn (juce::Component& view, juce::Component& c)
{
    auto area = view.getLocalArea (&c, c.getLocalBounds());

    for (auto* p = c.getParentComponent(); p != nullptr && p != &view; p = p->getParentComponent())
        area = area.getIntersection (view.getLocalArea (p, p->getLocalBounds()));

    return area.getIntersection (view.getLocalBounds());
}

void collectButtons (juce::Component& root, juce::Array<juce::TextButton*>& found)
{
    for (auto* child : root.getChildren())
    {
        if (! child->isVisible())
            continue;

        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            found.add (button);
        else
            collectButtons (*child, found);
    }
}

/** Every pixel of the area within a small distance of one colour: nothing but a plain background. */
juce::String inkIn (const juce::Image& image, Rectangle<int> area)
{
    if (area.isEmpty())
        return {};

    const auto plain = image.getPixelAt (area.getX(), area.getY());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (testsupport::colourDistance (image.getPixelAt (x, y), plain) > 12)
                return "ink at " + juce::String (x) + ", " + juce::String (y) + " (" + image.getPixelAt (x, y).toDisplayString (false)
                       + " on " + plain.toDisplayString (false) + ")";

    return {};
}

/** The buttons that show, drawn without themselves: under each there must be only its background. */
void expectNothingUnderTheButtons (juce::Component& view, juce::Component& root)
{
    juce::Array<juce::TextButton*> buttons;
    collectButtons (root, buttons);
    ASSERT_FALSE (buttons.isEmpty());

    for (auto* b : buttons)
        b->setAlpha (0.0f);

    const auto image = testsupport::render (view);

    for (auto* b : buttons)
        b->setAlpha (1.0f);

    for (auto* b : buttons)
    {
        const auto area = visibleIn (view, *b);
        EXPECT_EQ (inkIn (image, area), "") << "under \"" << b->getButtonText() << "\" at " << area.toString();
    }
}

void expectInside (Rectangle<int> outer, juce::Component& c, const char* what)
{
    EXPECT_TRUE (outer.contains (c.getBoundsInParent())) << what << " " << c.getBounds().toString() << " outside " << outer.toString();
}

void checkView (quiapp::AppView& view, const juce::String& state)
{
    SCOPED_TRACE (state + ", the view " + view.getLocalBounds().toString());
    auto& header = view.header;

    // The header keeps the search field, never narrower than its hint, and says that a filter is on.
    expectInside (view.getLocalBounds(), header, "the header");
    ASSERT_TRUE (header.search.isVisible());
    EXPECT_GE (header.search.getWidth(), header.searchMinWidth());
    EXPECT_EQ (header.search.getHeight(), quiapp::Header::Layout::rowHeight);

    for (auto* c : header.getChildren())
        if (c->isVisible())
            expectInside (header.getLocalBounds(), *c, "a header control");

    EXPECT_EQ (header.filterNote().upToFirstOccurrenceOf (" shown", false, false), "1 of 6");
    EXPECT_GT (view.listViewport.getHeight(), 0);
    expectNothingUnderTheButtons (view, view);

    // The sheets fit the view, with each of their controls inside the panel.
    for (const auto details : { false, true })
    {
        SCOPED_TRACE (details ? "the details sheet" : "the login sheet");
        juce::StringArray lines;

        for (int i = 1; i <= 60; ++i)
            lines.add ("line " + juce::String (i) + " of what the installer wrote");

        if (details)
            view.showDetails (lines.joinIntoString ("\n"));
        else
            view.showLogin ({});

        auto& sheet = view.sheet;
        testsupport::pump (50);
        expectInside (view.getLocalBounds(), sheet, "the sheet");
        EXPECT_TRUE (sheet.getLocalBounds().contains (sheet.panelBounds)) << sheet.panelBounds.toString();

        for (auto* c : sheet.getChildren())
            if (c->isVisible())
                expectInside (sheet.panelBounds, *c, "a sheet control");

        if (details)
        {
            ASSERT_NE (sheet.details, nullptr);
            EXPECT_GE (sheet.details->getHeight(), quiapp::Sheet::Layout::detailsMinHeight);
        }

        expectNothingUnderTheButtons (view, sheet);
        sheet.dismiss();
        testsupport::pump (50);
        ASSERT_FALSE (sheet.isVisible());
    }
}
} // namespace

TEST (WindowLayout, EverythingFitsAtTheSizeTheWindowOpensAtAndMaximised)
{
    const auto wantedScale = juce::SystemStats::getEnvironmentVariable ("QUILLANE_PROBE_SCALE", "1").getDoubleValue();
    testsupport::TempHome home;

    localstore::StoreServer store { "/nonexistent/catalog.json", "/nonexistent" };
    ASSERT_GT (store.start(), 0);
    store.setCatalogue (catalogue().toStdString());
    home.pointStoreAt (store.baseUrl());

    // Three of them installed with an update: "Update all (3)" takes its place in the header.
    const auto installed = home.dataFolder().getChildFile ("Installed");
    ASSERT_TRUE (installed.createDirectory());

    for (const auto* id : { "p0", "p2", "p4" })
        installed.getChildFile (juce::String (id) + ".txt").replaceWithText ("1.0.0");

    // As the program starts.
    QuillaneApplication::scaleFromXftDpi();
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const auto* primary = displays.getPrimaryDisplay();
    ASSERT_NE (primary, nullptr);
    ASSERT_DOUBLE_EQ (primary->scale, wantedScale) << "the display is not at the scale of the case"; // the desktop's scale included

    auto window = std::make_unique<QuillaneApplication::Window> ("Quillane Audio");
    auto* view = dynamic_cast<quiapp::AppView*> (window->getContentComponent());
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return view->products.size() == 6 && view->header.updateAllButton.isVisible(); }, 20000));

    // Framed and placed by the window manager: the frame's size is known.
    ASSERT_TRUE (testsupport::pumpUntil ([&] { const auto frame = window->getPeer() != nullptr ? window->getPeer()->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize(); return frame && frame->getTop() > 0; }, 20000))
        << "the window manager did not frame the window";

    view->header.search.setText ("glass", true);
    view->setStatus ("Aurora Synth: The installer failed", true, "Aurora Synth: The installer failed:\nno space left");
    testsupport::pump (200);

    const auto workArea = primary->userArea;
    // The frame's size is the window manager's, in physical pixels; a pixel of rounding either way.
    const auto framed = [&] {
        const auto frame = *window->getPeer()->getFrameSizeIfPresent();
        const auto scale = (float) primary->scale;
        return window->getScreenBounds().toFloat().withTrimmedLeft (-(float) frame.getLeft() / scale).withTrimmedTop (-(float) frame.getTop() / scale).withTrimmedRight (-(float) frame.getRight() / scale).withTrimmedBottom (-(float) frame.getBottom() / scale).getSmallestIntegerContainer();
    };
    // The window manager may report the frame's size before it has moved the framed window into place.
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return workArea.expanded (1).contains (framed()); }, 10000)) << framed().toString() << " on " << workArea.toString();
    checkView (*view, "as opened");

    // Maximised as its frame's button does it, through the window manager: the work area less the frame.
    const auto opened = window->getBounds();
    ASSERT_TRUE (quiapp::runChildCommand ({ "wmctrl", "-i", "-r", juce::String ((juce::pointer_sized_uint) window->getPeer()->getNativeHandle()), "-b", "add,maximized_vert,maximized_horz" }, 10000).started);
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return window->getWidth() > opened.getWidth() && window->getHeight() > opened.getHeight(); }, 20000))
        << "the window manager did not maximise the window";
    testsupport::pump (300);

    // The framework reads the frame's size once; the window manager takes the borders off a maximised window.
    EXPECT_TRUE (workArea.contains (window->getScreenBounds())) << window->getScreenBounds().toString() << " on " << workArea.toString();
    checkView (*view, "maximised");

    window = nullptr;
    testsupport::pump (50);
}

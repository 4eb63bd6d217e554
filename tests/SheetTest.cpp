/*
 * Checks a modal-looking sheet of text fields, buttons, a note and an optional block of details:
 * where it puts them, what it draws and which button index it reports for clicks and keys. Layout
 * and key tests use a bare sheet that is not on the screen and keep its reported indexes in a
 * list. The hint test needs real keyboard focus and so puts the sheet in a desktop window. Drawing
 * is judged by counting pixels of given colours in rendered images. Clicks and some keys are
 * reported through posted messages, so their results can be read only after pumping.
 */
#include "ui/Sheet.h"
#include "TestSupport.h"
#include "ui/AppLnF.h"
#include "ui/Fonts.h"
#include "ui/Palette.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{
// The second label also makes its field a masked one, since it contains the word "password".
const juce::StringArray loginFields { "Email", "Password (8+ characters)" };
const juce::StringArray loginButtons { "Log in", "Create Quillane ID", "Cancel" };

// A sheet of the given size that records every index it reports.
struct SheetProbe
{
    // The default size is the main view's, on which the fixed coordinates in these tests rest. The
    // handler keeps a pointer to this probe, so a probe has to stay where it was built.
    explicit SheetProbe (int width = 1000, int height = 680)
    {
        sheet.setBounds (0, 0, width, height);
        sheet.onResult = [this] (int index) { results.push_back (index); };
    }

    void press (int field, int keyCode)
    {
        // The key goes straight to the editor, so no window or focus is needed.
        sheet.fields[field]->keyPressed (juce::KeyPress (keyCode));
        testsupport::pump (50); // the editor reports Return and Escape through a posted message
    }

    quiapp::Sheet sheet;
    std::vector<int> results;
};

// Allows a distance of 6 from the colour, which takes in small rendering differences but not
// blends far from it.
int pixelsOfColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return testsupport::countPixelsNear (image, area, colour, 6);
}

// The login sheet in the main view's look, in a window on the screen, so that its fields can
// really hold the keyboard focus.
struct SheetOnScreen
{
    // The look is set before the sheet opens, so its fields and buttons are made under it. The
    // sheet is added hidden, and open() is what shows it.
    SheetOnScreen()
    {
        quifont::install();
        window.setLookAndFeel (&lnf);
        window.addChildComponent (sheet);
        window.setBounds (0, 0, 1000, 680);
        sheet.setBounds (window.getLocalBounds());
        window.addToDesktop (0);
        window.setVisible (true);
        sheet.open ("Quillane ID", "Log in.", loginFields, loginButtons);
    }

    // The window has to let go of the look before the look is destroyed, which JUCE asserts on.
    ~SheetOnScreen()
    {
        window.removeFromDesktop();
        window.setLookAndFeel (nullptr);
    }

    juce::Image renderWithFocusOn (juce::TextEditor& field) { return testsupport::renderWithFocusOn (sheet, field); }

    // Declared first and so destroyed last, after the window and the sheet that draw with it.
    quiapp::AppLnF lnf;
    juce::Component window;
    quiapp::Sheet sheet;
};

// Ink over the field's face right of its first few characters (and of the caret): the hint's tail.
struct Ink
{
    // The pixel count tells whether a hint is there, and the peak tells how strongly it is drawn.
    int pixels = 0, peak = 0; // peak: the largest distance from the face colour
};

Ink inkRightOfTheCaret (const juce::Image& image, const juce::TextEditor& field)
{
    // Skips 30 pixels on the left for the caret and first characters, and 6 on the other sides for
    // the border. A field at (288, 289, 424, 42) is searched from x 318 to 706 and from y 295 to
    // 325.
    const auto area = field.getBounds().withTrimmedLeft (30).reduced (0, 6).withTrimmedRight (6);
    Ink ink;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto d = testsupport::colourDistance (image.getPixelAt (x, y), quiapp::col::bg); d > 24)
            {
                ++ink.pixels;
                ink.peak = juce::jmax (ink.peak, d);
            }

    return ink;
}
} // namespace

// The panel is centred: (1000 - 480) / 2 = 260 and (680 - 314) / 2 = 183. Its content is inset by
// 28 at each side, which gives x 288 and width 424, and the fields follow each other every 52
// pixels, 42 for the field and 10 for the gap.
TEST (Sheet, LoginSheetLayoutInTheMainViewSize)
{
    SheetProbe probe;
    auto& sheet = probe.sheet;
    sheet.open ("Quillane ID", "Log in.", loginFields, loginButtons);

    EXPECT_TRUE (sheet.isVisible());
    EXPECT_EQ (sheet.panelBounds, juce::Rectangle<int> (260, 183, 480, 314));
    ASSERT_EQ (sheet.fields.size(), 2);
    EXPECT_EQ (sheet.fields[0]->getBounds(), juce::Rectangle<int> (288, 289, 424, 42));
    EXPECT_EQ (sheet.fields[1]->getBounds(), juce::Rectangle<int> (288, 341, 424, 42));

    // The row runs from y 437 to 473; the buttons are packed against its right end, first button leftmost.
    ASSERT_EQ (sheet.buttons.size(), 3);
    // The last button ends where the fields end, and the others are laid out leftwards from it.
    EXPECT_EQ (sheet.buttons[2]->getRight(), 288 + 424);

    for (int j = 0; j < 3; ++j)
    {
        SCOPED_TRACE (j);
        EXPECT_EQ (sheet.buttons[j]->getY(), 437);
        EXPECT_EQ (sheet.buttons[j]->getBottom(), 473);
        EXPECT_GT (sheet.buttons[j]->getWidth(), 34);
        EXPECT_EQ (sheet.buttons[j]->getButtonText(), loginButtons[j]);

        if (j > 0)
        {
            EXPECT_EQ (sheet.buttons[j]->getX(), sheet.buttons[j - 1]->getRight() + 8);
        }
    }

    // This property marks the button that Return stands for, so exactly the first one may carry
    // it.
    EXPECT_TRUE ((bool) sheet.buttons[0]->getProperties()["primary"]);
    EXPECT_FALSE ((bool) sheet.buttons[1]->getProperties()["primary"]);

    // The note is drawn only inside its box (288, 393, 424, 40), between the last field and the buttons.
    sheet.note = "Wrong email or password.";
    const auto image = testsupport::render (sheet);
    const juce::Rectangle<int> noteBox (288, 393, 424, 40);
    EXPECT_GT (pixelsOfColour (image, noteBox, quiapp::col::red), 0);
    // Trimming 314 - 210 = 104 pixels leaves the panel from y 183 to 393, which is all that lies
    // above the note. The next check takes the rest, from 433 to the panel's end at 497.
    EXPECT_EQ (pixelsOfColour (image, sheet.panelBounds.withTrimmedBottom (314 - (393 - 183)), quiapp::col::red), 0);
    EXPECT_EQ (pixelsOfColour (image, { 260, 433, 480, 64 }, quiapp::col::red), 0);
}

TEST (Sheet, PanelWidthFollowsNarrowViews)
{
    struct Case
    {
        int viewWidth, panelX, panelWidth;
    };

    // The width is 480 or the view's width less 20 at each side, whichever is smaller. The two
    // meet at 520: one pixel less gives 519 - 40 = 479.
    for (const auto& c : { Case { 1000, 260, 480 }, Case { 520, 20, 480 }, Case { 519, 20, 479 }, Case { 300, 20, 260 } })
    {
        SCOPED_TRACE (c.viewWidth);
        SheetProbe probe (c.viewWidth, 600);
        probe.sheet.open ("Quillane ID", {}, loginFields, loginButtons);

        EXPECT_EQ (probe.sheet.panelBounds.getX(), c.panelX);
        EXPECT_EQ (probe.sheet.panelBounds.getWidth(), c.panelWidth);
        EXPECT_EQ (probe.sheet.fields[0]->getWidth(), c.panelWidth - 56);
    }
}

TEST (Sheet, AButtonWiderThanTheRowLeftTakesAllThatIsLeft)
{
    // 300 wide: a 204-pixel row; "Cancel" fits, "Create Quillane ID" gets the rest, "Log in" nothing.
    SheetProbe probe (300, 600);
    auto& sheet = probe.sheet;
    sheet.open ("Quillane ID", {}, loginFields, loginButtons);

    // The row starts at 20 + 28 = 48 and ends at 252. Space is handed out from the right, so the
    // leftmost button is the one that runs out of it.
    const auto left = sheet.panelBounds.getX() + 28;
    EXPECT_EQ (sheet.buttons[2]->getRight(), left + 204);
    EXPECT_EQ (sheet.buttons[1]->getX(), left);
    EXPECT_EQ (sheet.buttons[1]->getRight(), sheet.buttons[2]->getX() - 8);
    EXPECT_EQ (sheet.buttons[0]->getWidth(), 0);
}

TEST (Sheet, FieldsAreMaskedWhenTheirLabelSaysPassword)
{
    struct Case
    {
        const char* label;
        bool masked;
    };

    // Case does not matter and the word may stand anywhere in the label, but it has to be
    // unbroken: "Pass word" stays readable.
    for (const auto& c : { Case { "Email", false }, Case { "Password (8+ characters)", true },
                           Case { "NEW PASSWORD", true }, Case { "Repeat your passWord", true }, Case { "Pass word", false } })
    {
        SCOPED_TRACE (c.label);
        SheetProbe probe;
        probe.sheet.open ("T", {}, { c.label }, { "OK" });

        auto& field = *probe.sheet.fields[0];
        // JUCE gives 0 for an editor without masking, and 0x2022 is the bullet.
        EXPECT_EQ (field.getPasswordCharacter(), c.masked ? (juce::juce_wchar) 0x2022 : 0);
        EXPECT_EQ (field.getTextToShowWhenEmpty(), c.label);
    }
}

TEST (Sheet, ReturnReportsTheFirstButtonAndEscapeTheLast)
{
    SheetProbe probe;
    probe.sheet.open ("Quillane ID", {}, loginFields, loginButtons);

    // Return reports 0 from either field. It does not move from the first field to the second.
    probe.press (0, juce::KeyPress::returnKey);
    probe.press (1, juce::KeyPress::returnKey);
    probe.press (1, juce::KeyPress::escapeKey);
    // triggerClick() posts the click, so the pump below has to come before the results are read.
    probe.sheet.buttons[1]->triggerClick();
    testsupport::pump (50);

    EXPECT_EQ (probe.results, (std::vector<int> { 0, 0, 2, 1 }));
    EXPECT_TRUE (probe.sheet.isVisible()); // the owner decides when it closes

    // Escape counts the buttons there are when it is pressed; without buttons it reports -1.
    probe.results.clear();
    // Two buttons are left, so Escape must now report 1 and not the 2 it reported before. With
    // none the same count gives 0 - 1 = -1, which a handler must not use as an index.
    probe.sheet.buttons.removeLast();
    probe.press (0, juce::KeyPress::escapeKey);

    SheetProbe bare;
    bare.sheet.open ("Notice", {}, { "Name" }, {});
    bare.press (0, juce::KeyPress::escapeKey);

    EXPECT_EQ (probe.results, (std::vector<int> { 1 }));
    EXPECT_EQ (bare.results, (std::vector<int> { -1 }));
}

TEST (Sheet, WithoutFieldsThePanelIsShortWithNoNoteRowAndKeysAreNotTaken)
{
    SheetProbe probe;
    probe.sheet.open ("Notice", "Nothing to type.", {}, { "OK" });

    EXPECT_TRUE (probe.sheet.fields.isEmpty());
    // Without fields and note the panel needs 178 pixels, so it starts at (680 - 178) / 2 = 251.
    EXPECT_EQ (probe.sheet.panelBounds, juce::Rectangle<int> (260, 251, 480, 178));
    // Returning false lets JUCE offer the key to the parent, so a sheet without fields leaves both
    // keys to the view around it. Nothing may be reported here as well, or one key would act
    // twice.
    EXPECT_FALSE (probe.sheet.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_FALSE (probe.sheet.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    testsupport::pump (20);
    EXPECT_TRUE (probe.results.empty());
}

TEST (Sheet, ReopeningDropsTypedTextAndNoteButKeepsTheHandler)
{
    SheetProbe probe;
    auto& sheet = probe.sheet;
    sheet.open ("Quillane ID", {}, loginFields, loginButtons);
    // Text, a disabled field and a note are all left behind on purpose, as after a failed login,
    // to see that none of them reaches the next opening.
    sheet.fields[0]->setText ("fan@example.com");
    sheet.fields[1]->setText ("secret-pass");
    sheet.fields[1]->setEnabled (false);
    sheet.note = "Wrong email or password.";

    // The sheet does not close itself, so the test hides it as an owner would.
    sheet.setVisible (false);
    sheet.open ("Quillane ID", {}, loginFields, loginButtons);

    EXPECT_TRUE (sheet.note.isEmpty());
    ASSERT_EQ (sheet.fields.size(), 2);
    EXPECT_TRUE (sheet.fields[0]->isEmpty());
    EXPECT_TRUE (sheet.fields[1]->isEmpty());
    EXPECT_TRUE (sheet.fields[1]->isEnabled());

    sheet.buttons[0]->triggerClick();
    testsupport::pump (50);
    // One click gives one result: the handler set before the first opening is still there, and
    // opening again did not make it report twice.
    EXPECT_EQ (probe.results, (std::vector<int> { 0 }));
}

TEST (Sheet, WaitingNoteIsAmberAndEveryOtherNoteRed)
{
    struct Case
    {
        const char* note;
        juce::Colour drawn, notDrawn;
    };

    // The third note lacks just the dots of the first and is already red, so code that sets a
    // waiting note has to keep them.
    for (const auto& c : { Case { "Please wait...", quiapp::col::amber, quiapp::col::red },
                           Case { "Wrong email or password.", quiapp::col::red, quiapp::col::amber },
                           Case { "Please wait", quiapp::col::red, quiapp::col::amber } })
    {
        SCOPED_TRACE (c.note);
        SheetProbe probe;
        probe.sheet.open ("Quillane ID", {}, loginFields, loginButtons);
        probe.sheet.note = c.note;

        const auto image = testsupport::render (probe.sheet);
        const juce::Rectangle<int> noteBox (288, 393, 424, 40);
        EXPECT_GT (pixelsOfColour (image, noteBox, c.drawn), 0);
        // Looking for the other colour as well catches a note drawn in both.
        EXPECT_EQ (pixelsOfColour (image, noteBox, c.notDrawn), 0);
    }
}

TEST (Sheet, AFocusedEmptyFieldKeepsItsHintDimmedUntilTyping)
{
    SheetOnScreen screen;
    auto& fields = screen.sheet.fields;
    ASSERT_EQ (fields.size(), 2);

    for (int f = 0; f < 2; ++f)
    {
        SCOPED_TRACE (loginFields[f]);
        auto& field = *fields[f];
        // With two fields, 1 - f is the other one. It is empty in both rounds, because each round
        // ends by emptying the field it typed in.
        auto& other = *fields[1 - f];

        // Focused and empty: the hint shows, dimmer than in the unfocused empty field but legible.
        auto image = screen.renderWithFocusOn (field);
        const auto focused = inkRightOfTheCaret (image, field);
        const auto unfocused = inkRightOfTheCaret (image, other);
        EXPECT_GT (focused.pixels, 20);
        EXPECT_GT (unfocused.pixels, 20);
        // Both limits together set a range: with an unfocused peak of 200, the focused one has to
        // lie from 101 to 159. Below that the hint would be too faint to read, above it too much
        // like the unfocused one.
        EXPECT_LT (focused.peak, unfocused.peak - 40);
        EXPECT_GT (focused.peak * 2, unfocused.peak);

        // One typed character (a bullet in the password field) takes the whole hint away.
        field.keyPressed (juce::KeyPress ('a', juce::ModifierKeys(), 'a'));
        EXPECT_EQ (field.getText(), "a");
        // Drawn anew, since the earlier image still shows the hint.
        image = screen.renderWithFocusOn (field);
        EXPECT_EQ (inkRightOfTheCaret (image, field).pixels, 0);
        // Looks at the 30 pixels that the hint search leaves out, because that is where the first
        // character is drawn.
        EXPECT_GT (testsupport::countPixels (image, field.getBounds().withWidth (30).reduced (0, 6), [] (juce::Colour c) {
                       return testsupport::colourDistance (c, quiapp::col::text) < 60;
                   }),
                   0)
            << "the typed character is not drawn";

        // Emptied again, the field says again what goes in it.
        field.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
        EXPECT_TRUE (field.isEmpty());
        image = screen.renderWithFocusOn (field);
        // An equal peak means the hint is back at its focused strength, not at the brighter
        // unfocused one.
        EXPECT_EQ (inkRightOfTheCaret (image, field).peak, focused.peak);
    }
}

TEST (Sheet, ADetailsSheetHoldsTheWholeTextReadOnlyAboveItsButtons)
{
    SheetProbe probe;
    auto& sheet = probe.sheet;
    juce::StringArray lines;

    // Forty lines are more than the box can show, which the scrolling check further down depends
    // on.
    for (int i = 1; i <= 40; ++i)
        lines.add ("line " + juce::String (i) + " of what the installer wrote");

    const auto text = lines.joinIntoString ("\n");
    sheet.openWithDetails ("What went wrong", "The whole report:", text, { "Copy", "Close" });

    // The panel grows by the text's height; the text sits under the message, clear of the buttons,
    // with no row for a note.
    EXPECT_EQ (sheet.panelBounds, juce::Rectangle<int> (260, 141, 480, 178 + quiapp::Sheet::detailsHeight));
    ASSERT_NE (sheet.details, nullptr);
    // Above the text are 24 pixels of padding and 82 for title and message. With the gap of 12, a
    // button row of 36 and 24 at the bottom this makes the fixed 178. The 141 is the centred
    // position for the present detailsHeight and has to change with it.
    EXPECT_EQ (sheet.details->getBounds(), juce::Rectangle<int> (288, 141 + 24 + 82, 424, quiapp::Sheet::detailsHeight));
    EXPECT_EQ (sheet.buttons[0]->getY(), sheet.details->getBottom() + 12);
    EXPECT_LT (sheet.details->getBottom(), sheet.buttons[0]->getY());
    EXPECT_EQ (sheet.details->getText(), text);
    EXPECT_TRUE (sheet.details->isReadOnly());
    EXPECT_TRUE (sheet.details->isMultiLine());
    EXPECT_GT (sheet.details->getTextHeight(), sheet.details->getHeight()) << "the test text should need scrolling";

    // The text keeps no key but its own: Escape goes on to the view, which closes the sheet.
    EXPECT_FALSE (sheet.details->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));

    // An ordinary opening has no details.
    sheet.open ("Quillane ID", {}, loginFields, loginButtons);
    EXPECT_EQ (sheet.details, nullptr);
    EXPECT_EQ (sheet.panelBounds, juce::Rectangle<int> (260, 183, 480, 314));
}

TEST (Sheet, ATallSheetIsFittedToTheViewAndItsDetailsGiveUpLines)
{
    juce::StringArray lines;

    // More text than any of these views can hold, so the height of the details is set by the view
    // and not by the text.
    for (int i = 1; i <= 60; ++i)
        lines.add ("line " + juce::String (i) + " of what the installer wrote");

    // The smallest windows: 90 % of 640 x 360, 683 x 384 and 800 x 450, and 640 x 360 maximised under a frame.
    for (const auto height : { 680, 405, 345, 335, 324 })
    {
        for (const auto details : { false, true })
        {
            SCOPED_TRACE (juce::String (height) + (details ? " with details" : " login"));
            // 576 is 90 % of 640, the width that goes with the smallest of these windows.
            SheetProbe probe (576, height);
            auto& sheet = probe.sheet;

            if (details)
                sheet.openWithDetails ("What went wrong", "The whole report:", lines.joinIntoString ("\n"), { "Copy", "Close" });
            else
                sheet.open ("Quillane ID", "Log in.", loginFields, loginButtons);

            // At least 12 pixels stay free above and below. The login panel's 314 fits a height of
            // 345, which leaves 321, but not 335 or 324, which leave 311 and 300, so there it has
            // to shrink.
            EXPECT_TRUE (sheet.getLocalBounds().reduced (0, 12).contains (sheet.panelBounds)) << sheet.panelBounds.toString();

            // Covers fields, buttons and details alike, so shrinking the panel may not push a
            // child over its edge.
            for (auto* c : sheet.getChildren())
                EXPECT_TRUE (sheet.panelBounds.reduced (12).contains (c->getBounds())) << c->getBounds().toString();

            if (details)
            {
                // What is left after the margins and the fixed parts: at a height of 324 that is
                // 324 - 24 - 178 = 122 pixels.
                EXPECT_EQ (sheet.details->getHeight(), juce::jmin (quiapp::Sheet::detailsHeight, height - 24 - 178)) << "the text does not take what is left";
                EXPECT_LT (sheet.details->getBottom(), sheet.buttons[0]->getY());
            }
            else
            {
                EXPECT_LT (sheet.fields[1]->getBottom(), sheet.buttons[0]->getY());
            }
        }
    }
}

TEST (Sheet, TheDetailsOpenAtTheTopAndScrollFromTheKeyboard)
{
    // The smallest view gives the text the least height, so it has several pages to scroll
    // through.
    SheetProbe probe (576, 324);
    auto& sheet = probe.sheet;
    juce::StringArray lines;

    for (int i = 1; i <= 60; ++i)
        lines.add ("line " + juce::String (i) + " of what the installer wrote");

    sheet.openWithDetails ("What went wrong", "The whole report:", lines.joinIntoString ("\n"), { "Copy", "Close" });
    auto& text = *sheet.details;
    // The editor scrolls inside a viewport of its own that it does not hand out, so it is looked
    // for among the children.
    juce::Viewport* viewport = nullptr;

    for (auto* child : text.getChildren())
        if (auto* v = dynamic_cast<juce::Viewport*> (child))
            viewport = v;

    ASSERT_NE (viewport, nullptr);
    const auto top = [&] { return viewport->getViewPositionY(); };
    // The furthest the text can scroll: its full height less the part in view.
    const auto bottom = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    // With more than two pages, a page step after two line steps cannot be cut short by the end of
    // the text.
    ASSERT_GT (bottom, 2 * viewport->getViewHeight()) << "the text should need several pages";
    EXPECT_EQ (top(), 0) << "the report opens scrolled past its first lines";

    // A step is judged by the scroll positions before and after its key, as exact distances depend
    // on the font.
    struct Step
    {
        juce::KeyPress key;
        std::function<bool (int before, int after)> moved;
    };

    const auto ctrl = juce::ModifierKeys::ctrlModifier;
    // The steps build on each other: Up needs the scrolling done before it, Page Up starts from
    // the end, and plain End and Home each start from the opposite end. A line step has to stay
    // under 40 pixels, a page step has to pass half the visible height.
    const Step steps[] = {
        { juce::KeyPress (juce::KeyPress::downKey), [] (int b, int a) { return a > b && a - b < 40; } },
        { juce::KeyPress (juce::KeyPress::downKey), [] (int b, int a) { return a > b && a - b < 40; } },
        { juce::KeyPress (juce::KeyPress::pageDownKey), [&] (int b, int a) { return a - b > viewport->getViewHeight() / 2; } },
        { juce::KeyPress (juce::KeyPress::upKey), [] (int b, int a) { return a < b && b - a < 40; } },
        { juce::KeyPress (juce::KeyPress::endKey, ctrl, 0), [&] (int, int a) { return a == bottom; } },
        { juce::KeyPress (juce::KeyPress::pageUpKey), [&] (int b, int a) { return b - a > viewport->getViewHeight() / 2; } },
        { juce::KeyPress (juce::KeyPress::homeKey, ctrl, 0), [] (int, int a) { return a == 0; } },
        { juce::KeyPress (juce::KeyPress::endKey), [&] (int, int a) { return a == bottom; } },
        { juce::KeyPress (juce::KeyPress::homeKey), [] (int, int a) { return a == 0; } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.key.getTextDescription());
        const auto before = top();
        // Each key has to be used by the text, or it would also reach the view behind the sheet.
        EXPECT_TRUE (text.keyPressed (step.key));
        testsupport::pump (20);
        EXPECT_TRUE (step.moved (before, top())) << before << " -> " << top();
    }

    // Copying and selecting stay the editor's; Escape is left to the view.
    EXPECT_TRUE (text.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
    // The selection spans the whole report, including the lines out of sight, so copying
    // afterwards takes all of it.
    EXPECT_EQ (text.getHighlightedRegion().getLength(), text.getTotalNumChars());
    EXPECT_FALSE (text.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
}

#include "ui/KeyRepeatFilter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
TEST (KeyRepeatFilter, AReturnWhoseReleaseWasLostDoesNotSwallowTheNextPressButARepeatIs)
{
    const quiapp::KeyRepeatFilter filter;
    juce::Component window;
    juce::TextButton first ("First"), second ("Second");
    int clicks[2] {};
    first.onClick = [&] { ++clicks[0]; };
    second.onClick = [&] { ++clicks[1]; };
    window.setBounds (40, 40, 300, 100);
    first.setBounds (10, 10, 100, 40);
    second.setBounds (150, 10, 100, 40);
    window.addAndMakeVisible (first);
    window.addAndMakeVisible (second);
    window.addToDesktop (0);
    window.setVisible (true);

    const auto pressReturn = [&] { window.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)); };
    // The filter hears of a focus change through the message loop.
    const auto focus = [] (juce::Component& c) {
        const auto focused = testsupport::pumpUntil ([&] { c.grabKeyboardFocus(); return c.hasKeyboardFocus (false); }, 5000);
        testsupport::pump (100);
        return focused;
    };

    // Return goes down on the first button, and its release never reaches this window (the focus
    // moves to a window that the key opened, say).
    ASSERT_TRUE (focus (first));
    pressReturn();
    ASSERT_TRUE (testsupport::pumpUntil ([&] { return clicks[0] == 1; }, 3000));

    ASSERT_TRUE (focus (second));
    pressReturn();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return clicks[1] == 1; }, 3000)) << "the next Return was taken for a held key";

    // Pressed again with no release: the system repeating a held key presses nothing.
    pressReturn();
    testsupport::pump (200);
    EXPECT_EQ (clicks[1], 1);

    // Its release lost without the focus moving: a press after a pause longer than any keyboard's
    // delay before repeating is a new press.
    juce::Thread::sleep (1200);
    pressReturn();
    EXPECT_TRUE (testsupport::pumpUntil ([&] { return clicks[1] == 2; }, 3000)) << "a Return after a pause was taken for a held key";
    EXPECT_EQ (clicks[0], 1);
}
} // namespace

#include "ui/OnDemandTooltips.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// A synthetic pointer event through the window's peer, so the real X pointer stays where it is.
void movePointer (juce::Component& window, juce::Point<float> to)
{
    window.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, to, {},
                                        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                        juce::Time::currentTimeMillis());
}

TEST (OnDemandTooltips, AWindowOnlyWhileThePointerMovesOverTheComponent)
{
    juce::Component owner;
    juce::TextButton button ("b");
    button.setTooltip ("A hint");
    owner.setSize (200, 100);
    button.setBounds (10, 10, 80, 30);
    owner.addAndMakeVisible (button);

    quiapp::OnDemandTooltips tips (owner, 300);
    owner.addToDesktop (0);
    owner.setVisible (true);
    testsupport::pump (100);

    // Nothing polls the pointer before it comes.
    EXPECT_EQ (tips.window(), nullptr);

    for (const auto round : { 1, 2 })
    {
        SCOPED_TRACE (round);

        // Over a child: the tooltip window appears, inside the owner.
        movePointer (owner, { 20.0f, 20.0f });
        ASSERT_NE (tips.window(), nullptr);
        EXPECT_EQ (tips.window()->getParentComponent(), &owner);

        // Moving keeps it; resting drops it.
        testsupport::pump (200);
        movePointer (owner, { 30.0f, 20.0f });
        testsupport::pump (200);
        EXPECT_NE (tips.window(), nullptr);
        EXPECT_TRUE (testsupport::pumpUntil ([&] { return tips.window() == nullptr; }, 3000));
        EXPECT_EQ (owner.getNumChildComponents(), 1);
    }

    owner.removeFromDesktop();
}
} // namespace

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace quiapp
{
/** Shows the tooltips of a component and its children, with a tooltip window that exists only
    while the pointer moves over them. A tooltip window polls the pointer eight times a second for
    as long as it exists; this one is dropped after a few seconds without pointer movement, so an
    untouched window wakes for nothing. */
class OnDemandTooltips final : private juce::MouseListener,
                               private juce::Timer
{
public:
    /** quietMs: how long the pointer must rest before the tooltip window goes. */
    explicit OnDemandTooltips (juce::Component& owner, int quietMs = 5000);
    ~OnDemandTooltips() override;

    /** The tooltip window while there is one (for tests). */
    juce::TooltipWindow* window() const { return tooltipWindow.get(); }

private:
    void mouseEnter (const juce::MouseEvent&) override { wake(); }
    void mouseMove (const juce::MouseEvent&) override { wake(); }
    void mouseDrag (const juce::MouseEvent&) override { wake(); }
    void timerCallback() override;

    void wake();

    juce::Component& owner;
    const juce::uint32 quietMs;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    juce::uint32 lastMovement = 0;

    JUCE_DECLARE_NON_COPYABLE (OnDemandTooltips)
};
} // namespace quiapp

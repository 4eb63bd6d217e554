/*
 * Creates a tooltip window on pointer movement and lets a timer delete it after quietMs of rest.
 */
#include "ui/OnDemandTooltips.h"

namespace quiapp
{
OnDemandTooltips::OnDemandTooltips (juce::Component& ownerToWatch, int quiet)
    : owner (ownerToWatch)
    , quietMs ((juce::uint32) juce::jmax (0, quiet))
{
    owner.addMouseListener (this, true);
}

OnDemandTooltips::~OnDemandTooltips()
{
    owner.removeMouseListener (this);
}

void OnDemandTooltips::wake()
{
    lastMovement = juce::Time::getMillisecondCounter();

    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow> (&owner);

    // With 5000 the half, 2500, is limited to 1000, so the window goes roughly five to six seconds
    // after the last movement.
    if (! isTimerRunning())
        startTimer (juce::jlimit (20, 1000, (int) quietMs / 2));
}

void OnDemandTooltips::timerCallback()
{
    if (juce::Time::getMillisecondCounter() - lastMovement < quietMs)
        return;

    stopTimer();
    tooltipWindow = nullptr;
}
} // namespace quiapp

/*
 * Condenses an install error for the status line and shows the whole report in a sheet on demand.
 * showFailure takes the text from the product's lastError and hands it to showDetails.
 */
#include "install/FailureDetails.h"
#include "app/AppView.h"
#include "install/InstallJob.h"

namespace quiapp
{
juce::String firstLineOf (const juce::String& error)
{
    juce::String first;

    for (const auto& line : juce::StringArray::fromLines (error))
    {
        if (const auto trimmed = line.trim(); trimmed.isNotEmpty())
        {
            first = trimmed.trimCharactersAtEnd (":");
            break;
        }
    }

    // A stuck old bundle is reported at the end of the message, so "Failed:" followed by such a
    // line gives "Failed - the previous version could not be put back; ..." with its path.
    if (error.contains (keptCopyStuckText) && ! first.contains (keptCopyStuckText))
        first << error.fromLastOccurrenceOf (keptCopyStuckText, true, false).trimEnd();

    return first;
}

void AppView::showDetails (const juce::String& text)
{
    sheet.openWithDetails ("What went wrong", "The whole report, with the installer's last lines:", text, { "Copy", "Close" });

    sheet.onResult = [this] (int index) {
        // Copy leaves the sheet open.
        if (index == 0 && sheet.details != nullptr)
            juce::SystemClipboard::copyTextToClipboard (sheet.details->getText());
        else if (index == 1)
            sheet.setVisible (false);
    };
}

void AppView::showFailure (int index)
{
    if (! juce::isPositiveAndBelow (index, products.size()))
        return;

    const auto& product = products.getReference (index);

    if (product.lastError.isNotEmpty())
        showDetails (product.item["name"].toString() + ": " + product.lastError);
}
} // namespace quiapp

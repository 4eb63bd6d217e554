#include "install/FailureDetails.h"
#include "app/AppView.h"

namespace quiapp
{
juce::String firstLineOf (const juce::String& error)
{
    for (const auto& line : juce::StringArray::fromLines (error))
        if (const auto trimmed = line.trim(); trimmed.isNotEmpty())
            return trimmed.trimCharactersAtEnd (":");

    return {};
}

void AppView::showDetails (const juce::String& text)
{
    sheet.openWithDetails ("What went wrong", "The whole report, with the installer's last lines:", text, { "Copy", "Close" });

    sheet.onResult = [this] (int index) {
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

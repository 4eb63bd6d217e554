#include "app/AppView.h"
#include "app/DataFolder.h"

namespace quiapp
{
void AppView::refreshLocal()
{
    const auto installedFolder = dataFolder().getChildFile ("Installed");

    // Every call reads every file afresh: a version file written or deleted by anyone shows at once.
    for (auto& product : products)
    {
        const auto id = product.item["id"].toString();
        juce::String version;

        if (isUsableProductId (id))
        {
            const auto file = installedFolder.getChildFile (id + ".txt");

            if (file.existsAsFile())
                version = file.loadFileAsString().trim();
        }

        product.installedVersion = version;
    }

    while (cards.size() > products.size())
        cards.removeLast();

    while (cards.size() < products.size())
        listContent.addAndMakeVisible (cards.add (std::make_unique<ProductCard>()));

    for (int j = 0; j < products.size(); ++j)
    {
        const auto id = products.getReference (j).item["id"].toString();
        auto* card = cards.getUnchecked (j);

        // Bound by id, not position: a click that outlives a catalogue change finds its product or none.
        card->onInstall = [this, id] { install (indexOf (id)); };
        card->onMore = [this, id] { showMore (indexOf (id)); };
        card->set (products.getReference (j));
    }

    accountButton.setButtonText (account.token.isNotEmpty() ? account.email : juce::String ("Log in  /  Quillane ID"));

    updateButton.setVisible (appUpdateAvailable);
    updateButton.setButtonText ("Update app to " + latestAppVersion);

    resized();
    repaint();
}
} // namespace quiapp

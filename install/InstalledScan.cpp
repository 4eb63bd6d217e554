#include "app/AppView.h"
#include "install/InstalledVersions.h"
#include "install/UpdateAll.h"

namespace quiapp
{
void AppView::refreshLocal()
{
    // Every call reads afresh: a version file written or deleted by anyone shows at once.
    readInstalledVersions (products);

    // This runs every three seconds; the view is laid out and repainted only when what it shows changed.
    auto changed = cards.size() != products.size();

    while (cards.size() > products.size())
        cards.removeLast();

    while (cards.size() < products.size())
        listContent.addAndMakeVisible (cards.add (std::make_unique<ProductCard>()));

    for (int j = 0; j < products.size(); ++j)
    {
        const auto& record = products.getReference (j);
        const auto id = record.item["id"].toString();
        auto* card = cards.getUnchecked (j);

        // Bound by id, not position: a click that outlives a catalogue change finds its product or none.
        card->onInstall = [this, id] {
            const auto index = indexOf (id);

            if (! juce::isPositiveAndBelow (index, products.size()))
                return;

            if (const auto& product = products.getReference (index); product.installStage == ProductState::InstallStage::cancellable)
                cancelInstall (index);
            else if (product.busyText.isEmpty())
                install (index);
        };
        card->onMore = [this, id] { showMore (indexOf (id)); };

        if (card->state != record)
        {
            card->set (record);
            changed = true;
        }

        // The search holds across rescans and new catalogues.
        if (const auto shown = matchesSearch (record); card->isVisible() != shown)
        {
            card->setVisible (shown);
            changed = true;
        }
    }

    const auto accountText = account.token.isNotEmpty() ? account.email : Header::logInText();
    const auto updateText = "Update app to " + latestAppVersion;
    auto& accountButton = header.accountButton;

    if (accountButton.getButtonText() != accountText || updateButton.getButtonText() != updateText
        || updateButton.isVisible() != appUpdateAvailable || bannerArea.isEmpty() == appUpdateAvailable)
    {
        accountButton.setButtonText (accountText);
        updateButton.setVisible (appUpdateAvailable);
        updateButton.setButtonText (updateText);
        header.resized();
        changed = true;
    }

    // Hidden while an update-all runs: its updates are under way already.
    header.setUpdateAllCount (updateAllRun.has_value() ? 0 : updatableProducts().size());

    if (! changed)
        return;

    resized();
    repaint();
}
} // namespace quiapp

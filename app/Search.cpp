#include "app/AppView.h"
#include "app/CaseFold.h"

namespace quiapp
{
bool AppView::matchesSearch (const ProductState& product) const
{
    // Spaces typed around the words are no part of what is looked for.
    const auto wanted = foldCase (searchText.trim());

    return wanted.isEmpty()
           || containsFolded (product.item["name"].toString(), wanted)
           || containsFolded (product.item["description"].toString(), wanted);
}

void AppView::setSearch (const juce::String& text)
{
    searchText = text;

    for (int i = 0; i < cards.size(); ++i)
        cards.getUnchecked (i)->setVisible (matchesSearch (products.getReference (i)));

    resized();
    repaint();
}
} // namespace quiapp

#include "app/AppView.h"

namespace quiapp
{
bool AppView::matchesSearch (const ProductState& product) const
{
    return searchText.isEmpty()
           || product.item["name"].toString().containsIgnoreCase (searchText)
           || product.item["description"].toString().containsIgnoreCase (searchText);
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

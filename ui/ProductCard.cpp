#include "app/AppView.h"

// Not built yet: filled in by its own change.
namespace quiapp
{
ProductCard::ProductCard() {}
ProductCard::~ProductCard() = default;
void ProductCard::set (const ProductState& record) { state = record; }
void ProductCard::paint (juce::Graphics&) {}
void ProductCard::resized() {}
} // namespace quiapp

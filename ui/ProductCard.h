#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "store/ProductState.h"

#include <functional>
#include <optional>

namespace quiapp
{
/** One product's card: name, version line, description, busy line, main button and "..." button. */
class ProductCard final : public juce::Component
{
public:
    ProductCard();
    ~ProductCard() override;

    void set (const ProductState& record);

    /** The card's layout numbers, in pixels; the end-to-end runs find the buttons by them. */
    struct Layout
    {
        static constexpr int sideMargin = 20, topMargin = 16;
        static constexpr int buttonRowHeight = 36, moreWidth = 40, buttonGap = 8;
        static constexpr int installMinWidth = 110, installTextPadding = 32, busyLineGap = 10;
    };

    void paint (juce::Graphics&) override;
    void resized() override;

    ProductState state;
    juce::TextButton installButton;
    juce::TextButton moreButton { "..." };
    std::function<void()> onInstall;
    std::function<void()> onMore;

private:
    // set() runs for every card on every rescan; the text is measured again only when it changes.
    juce::String measuredText;
    int measuredWidth = 0;

    // When a click on the main button last started an install, so that the second click of a
    // double-click is not taken for a cancel. A button is clicked on the mouse-up: its listeners
    // hear the mouse-down before the click and the mouse-up after it.
    std::optional<juce::uint32> installClickedAt;

    struct MousePresses final : public juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { down = true; }
        void mouseUp (const juce::MouseEvent&) override { down = false; }
        bool down = false;
    } mousePresses;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductCard)
};
} // namespace quiapp

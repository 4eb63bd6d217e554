#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quifont
{
/** The default look-and-feel: the framework's colours, every font drawn in the embedded Inter faces. */
class FontLnF final : public juce::LookAndFeel_V4
{
public:
    FontLnF() = default;
    ~FontLnF() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FontLnF)
};

/** The embedded bold or regular face; null if its data could not be loaded. */
juce::Typeface::Ptr typeface (bool bold);

/** Creates the embedded faces while JUCE_FONT_PATH names a place without fonts: the framework
    builds its list of system fonts with the first face, and would otherwise open every font file
    installed. The variable is put back as it was at once, so child processes get it unchanged.
    Call before anything draws or measures text. */
void loadFacesWithoutSystemFonts();

/** Makes FontLnF the framework's default look-and-feel; later calls change nothing. */
void install();
} // namespace quifont

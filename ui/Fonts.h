#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <optional>
#include <string>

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

/** Creates the embedded faces, with the outlines of their printable ASCII glyphs, on a thread of
    their own while JUCE_FONT_PATH names a place without fonts: the framework builds its list of
    system fonts with the first face, and would otherwise open every font file installed. Parsing
    them takes a few milliseconds of the start, which the caller spends meanwhile on what waits for
    the X server. Until this is destroyed, which waits for both
    faces and puts the variable back as it was, nothing may draw or measure text or change the
    environment; a child process started meanwhile gets the variable, which only this framework reads. */
class FacesLoading
{
public:
    FacesLoading();
    ~FacesLoading();

private:
    std::future<void> faces;
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (FacesLoading)
};

/** Makes FontLnF the framework's default look-and-feel; later calls change nothing. */
void install();
} // namespace quifont

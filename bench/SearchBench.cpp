// Search: one keystroke in the search field with a 1,000-product catalogue, that is the filter over
// every product, the grid laid out again and the visible part painted. The reference, measured in
// the same run, is a plain repaint of the same view: the layout and paint of one frame without
// any filtering.

#include "BenchSupport.h"
#include "app/AppView.h"
#include "app/DataFolder.h"
#include "ui/Fonts.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    quifont::install();

    const auto home = bench::sandboxHome();
    const auto data = quiapp::dataFolder();
    bench::pointStoreAtClosedPort (data);

    constexpr int productCount = 1000;
    const char* words[] = { "Reverb", "Delay", "Synth", "Compressor", "Chorus", "Drive", "Filter", "Sampler" };
    juce::Array<juce::var> products;

    for (int i = 0; i < productCount; ++i)
    {
        auto product = juce::var (new juce::DynamicObject());
        auto* object = product.getDynamicObject();
        object->setProperty ("id", "product-" + juce::String (i));
        object->setProperty ("name", juce::String (words[i % 8]) + " " + juce::String (i));
        object->setProperty ("version", "1.0." + juce::String (i % 7));
        object->setProperty ("description", "A " + juce::String (words[(i * 3) % 8]).toLowerCase()
                                                + " with a description of a sentence or two, long enough to wrap once on a card.");
        products.add (product);
    }

    auto catalogue = juce::var (new juce::DynamicObject());
    catalogue.getDynamicObject()->setProperty ("products", products);

    quiapp::AppView view;
    view.applyCatalogue (catalogue);

    // One frame of the view as the window would paint it.
    juce::Image frame (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
    const auto paint = [&] {
        juce::Graphics g (frame);
        view.paintEntireComponent (g, true);
    };

    // Typing "reverb 12", then deleting it again: narrowing and widening filters.
    const juce::String typed = "reverb 12";
    juce::StringArray keystrokes;

    for (int i = 1; i <= typed.length(); ++i)
        keystrokes.add (typed.substring (0, i));

    for (int i = typed.length() - 1; i >= 0; --i)
        keystrokes.add (typed.substring (0, i));

    constexpr int rounds = 5;
    std::vector<double> reference, keystroke;
    std::vector<std::vector<double>> perKeystroke ((size_t) keystrokes.size());

    for (int round = 0; round < rounds; ++round)
    {
        for (int i = 0; i < keystrokes.size(); ++i)
        {
            const auto& text = keystrokes[i];

            auto start = std::chrono::steady_clock::now();
            view.resized();
            paint();
            reference.push_back (bench::msSince (start));

            // What the field's change message runs (the editor posts it, so it is called here).
            start = std::chrono::steady_clock::now();
            view.header.search.setText (text, false);
            view.setSearch (text);
            paint();
            keystroke.push_back (bench::msSince (start));
            perKeystroke[(size_t) i].push_back (keystroke.back());
        }
    }

    // The slowest keystroke by its median over the rounds, so one noisy sample does not decide it.
    size_t slowest = 0;

    for (size_t i = 0; i < perKeystroke.size(); ++i)
        if (bench::median (perKeystroke[i]) > bench::median (perKeystroke[slowest]))
            slowest = i;

    const auto k = bench::median (keystroke), r = bench::median (reference);
    std::printf ("search keystroke, %d products (filter, layout, paint): median %.2f ms (target < 16 ms)\n", productCount, k);
    std::printf ("slowest keystroke, to \"%s\": median %.2f ms over %d rounds\n",
                 keystrokes[(int) slowest].toRawUTF8(), bench::median (perKeystroke[slowest]), rounds);
    std::printf ("plain layout and paint of the same view: median %.2f ms; ratio %.2f\n", r, k / r);

    home.deleteRecursively();
    return 0;
}

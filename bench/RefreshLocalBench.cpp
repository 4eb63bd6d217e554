// The rescan of installed versions runs on the message thread every three seconds: with 1,000
// products (300 installed) it must stay well inside a frame. Compared with reading the same
// 1,000 files in a plain loop in the same run.

#include "BenchSupport.h"
#include "app/AppView.h"
#include "app/DataFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Calls fn the given number of times and returns one wall-clock duration in milliseconds per call,
// in call order, so that the caller can take a median that a few slow calls hardly move.
template <typename Fn>
std::vector<double> timeRuns (int runs, Fn&& fn)
{
    std::vector<double> samples;

    for (int i = 0; i < runs; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        fn();
        samples.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }

    return samples;
}
} // namespace

int main()
{
    // Declared first so that JUCE's message manager exists before the view is built and is torn
    // down only after the view is gone.
    juce::ScopedJuceInitialiser_GUI gui;

    const auto home = bench::sandboxHome();

    const auto data = quiapp::dataFolder();
    const auto installed = data.getChildFile ("Installed");
    installed.createDirectory();

    bench::pointStoreAtClosedPort (data);

    constexpr int productCount = 1000, installedCount = 300;
    juce::Array<juce::var> products;

    for (int i = 0; i < productCount; ++i)
    {
        // The var owns the reference-counted object, so the raw pointer below stays good while
        // product lives; adding product to the array shares that object instead of copying its
        // properties.
        auto product = juce::var (new juce::DynamicObject());
        auto* object = product.getDynamicObject();
        const auto id = "product-" + juce::String (i);
        object->setProperty ("id", id);
        object->setProperty ("name", "Product " + juce::String (i));
        object->setProperty ("version", "2.0." + juce::String (i % 7));
        object->setProperty ("description", "A plug-in that does one thing well.");

        auto downloads = juce::var (new juce::DynamicObject());
        downloads.getDynamicObject()->setProperty ("linux", "http://127.0.0.1/" + id + ".zip");
        object->setProperty ("downloads", downloads);
        products.add (product);

        // The integer division 1000 / 300 gives a step of 3, so products 0, 3, 6 up to 897 get a
        // version file. Without the second condition the step would run on to 999 and write 334
        // files. The patches cycle by 5 here and by 7 in the catalogue, so some versions match
        // (product 3: 2.0.3 in both) and others differ (product 6: 2.0.1 installed, 2.0.6
        // offered).
        if (i % (productCount / installedCount) == 0 && i / (productCount / installedCount) < installedCount)
            installed.getChildFile (id + ".txt").replaceWithText ("2.0." + juce::String (i % 5) + "\n");
    }

    auto catalogue = juce::var (new juce::DynamicObject());
    catalogue.getDynamicObject()->setProperty ("products", products);

    {
        quiapp::AppView view;
        view.applyCatalogue (catalogue);

        const auto reference = timeRuns (50, [&] {
            int found = 0;

            for (int i = 0; i < productCount; ++i)
            {
                const auto file = installed.getChildFile ("product-" + juce::String (i) + ".txt");

                if (file.existsAsFile() && file.loadFileAsString().trim().isNotEmpty())
                    ++found;
            }

            // A wrong count is only printed; the run goes on and the exit code stays 0.
            if (found != installedCount)
                std::printf ("unexpected count %d\n", found);
        });

        // No version file changes between these calls, so the samples time a rescan that finds the
        // same 300 files.
        const auto refresh = timeRuns (50, [&] { view.refreshLocal(); });

        // The same calls with no folder to read show what the card refresh alone costs.
        const auto hidden = installed.getSiblingFile ("Installed-away");
        installed.moveFileTo (hidden);
        const auto cardsOnly = timeRuns (50, [&] { view.refreshLocal(); });
        hidden.moveFileTo (installed);

        const auto r = bench::median (reference), m = bench::median (refresh);
        std::printf ("refreshLocal, %d products, %d installed: median %.3f ms per call (target < 10 ms)\n", productCount, installedCount, m);
        std::printf ("reading the same %d files in a plain loop: median %.3f ms\n", productCount, r);
        std::printf ("ratio refreshLocal / plain reads: %.2f\n", m / r);
        std::printf ("refreshLocal with no Installed folder (cards and header only): median %.3f ms\n", bench::median (cardsOnly));
    }

    home.deleteRecursively();
    return 0;
}

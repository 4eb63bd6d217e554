// A 10,000-product catalogue: parse the answer, apply it and lay the cards out for the first time.
// The parse alone, measured in the same run, is the reference.

#include "BenchSupport.h"
#include "app/AppView.h"
#include "app/DataFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Builds the catalogue once as JSON text, then times five runs of parsing it and five runs of
// parsing plus AppView::applyCatalogue, with a new view for each of the latter. The medians and
// their ratio are printed. HOME and server.txt are set up before the first view exists, so its own
// fetch finds the closed port.
int main()
{
    juce::ScopedJuceInitialiser_GUI gui;

    const auto home = bench::sandboxHome();

    // Asked for after sandboxHome has changed HOME, so that the folder resolves inside the
    // sandbox.
    const auto data = quiapp::dataFolder();
    bench::pointStoreAtClosedPort (data);

    constexpr int productCount = 10000;
    juce::MemoryOutputStream out;
    out << "{\"products\": [";

    for (int i = 0; i < productCount; ++i)
    {
        if (i > 0)
            out << ",";

        out << "{\"id\": \"product-" << i << "\", \"name\": \"Product " << i << "\", \"version\": \"1." << (i % 9)
            << ".0\", \"description\": \"A plug-in with a description of a sentence or two, long enough to wrap once on a card.\""
            << ", \"notes\": \"Fixes.\", \"downloads\": {\"linux\": \"http://127.0.0.1/p" << i << ".zip\"}}";
    }

    out << "], \"app\": {\"version\": \"1.1.0\"}}";
    const auto text = out.toString();

    std::vector<double> parseOnly, total;

    for (int run = 0; run < 5; ++run)
    {
        const auto start = std::chrono::steady_clock::now();
        // The parsed tree lives until the end of the loop body, after the clock is read, so
        // freeing it is not timed.
        const auto parsed = juce::JSON::parse (text);
        parseOnly.push_back (bench::msSince (start));
    }

    for (int run = 0; run < 5; ++run)
    {
        // Constructed before the clock starts, which keeps the cost of building a view out of the
        // total.
        quiapp::AppView view;

        const auto start = std::chrono::steady_clock::now();
        view.applyCatalogue (juce::JSON::parse (text));
        total.push_back (bench::msSince (start));

        if (view.cards.size() != productCount || view.cards.getLast()->getBottom() <= 0)
            std::printf ("unexpected layout\n");
    }

    const auto t = bench::median (total), p = bench::median (parseOnly);
    std::printf ("applying a %d-product catalogue (parse, apply, first layout): median %.1f ms (target < 250 ms)\n", productCount, t);
    std::printf ("parsing it alone: median %.1f ms; ratio %.2f\n", p, t / p);

    home.deleteRecursively();
    return 0;
}

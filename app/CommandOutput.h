#pragma once

#include "store/ProductState.h"

#include <mutex>
#include <ostream>

namespace quiapp
{
/** What the command line prints. Plain: one line per product on standard output, errors and notes
    on standard error. JSON: one object per line on standard output, each with "v": 1. Either way a
    one-line progress display goes to standard error when it is a terminal, and the last line there
    is the summary. Safe to call from the worker and the main thread. */
class CommandOutput final
{
public:
    CommandOutput (bool json, std::ostream& out, std::ostream& err, bool errIsTerminal);

    /** "install", "update" or "installed": what the window's card would offer. */
    static const char* stateOf (const ProductState& product);

    void listed (const ProductState& product);
    void progress (const juce::String& id, const juce::String& text, double fraction); // fraction < 0: no measure
    void succeeded (const juce::String& id, const juce::String& outcome, const juce::String& version, const juce::String& previous);
    void failed (const juce::String& id, const juce::String& error, bool cancelled);
    void note (const juce::String& text);
    void summary (const juce::String& text);

private:
    void clearProgress();

    const bool json, errIsTerminal;
    std::ostream& out;
    std::ostream& err;
    std::mutex lock;
    bool progressShown = false;

    JUCE_DECLARE_NON_COPYABLE (CommandOutput)
};
} // namespace quiapp

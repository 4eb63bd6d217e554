#pragma once

#include "store/ProductState.h"

#include <functional>
#include <mutex>
#include <ostream>

namespace quiapp
{
/** What the command line prints. Plain: results on standard output (a list as tab-separated
    columns, or on a terminal with a header and aligned columns), and errors, notes and a last
    summary line on standard error. JSON: every message also as one object per line on standard
    output, each with "v": 1 first, and no progress on standard error. Text from the store or an
    installer is printed with its control characters as visible escapes, and as well-formed UTF-8
    in JSON, whatever bytes it holds. Safe to call from the worker and the main thread. */
class CommandOutput final
{
public:
    struct Streams
    {
        std::ostream& out;
        std::ostream& err;
        bool outIsTerminal = false, errIsTerminal = false;
    };

    CommandOutput (bool json, const Streams& streams);

    /** Called once, from whichever thread wrote, when a write to standard output failed or was cut
        short: nobody reads what the command does any more. */
    std::function<void()> onOutputFailed;

    /** True once a write to standard output has failed. */
    bool outputFailed() const;

    /** "install", "update" or "installed": what the window's card would offer. */
    static const char* stateOf (const ProductState& product);

    void list (const juce::Array<ProductState>& products);
    void progress (const juce::String& id, const juce::String& text, double fraction); // fraction < 0: no measure
    void succeeded (const juce::String& id, const juce::String& outcome, const juce::String& version, const juce::String& previous);
    void unchanged (const juce::String& id, const juce::String& text, const juce::String& installed);
    void failed (const juce::String& id, const juce::String& error, bool cancelled);
    void waiting (const juce::String& id, const juce::String& text);

    /** A note or an error about the whole command; fields (names and plain values) go into its JSON
        object after the text. A note that is not shownInPlain is for JSON only. */
    void note (const juce::String& text, const juce::NamedValueSet& fields = {}, bool shownInPlain = true);
    void error (const juce::String& text);

    /** The last line; counts (outcome and number) go into its JSON object. */
    void summary (const juce::String& text, const juce::NamedValueSet& counts = {});

private:
    void clearProgress();
    void writeOut (const std::string& line);
    void writeErr (const std::string& line);
    void message (const char* type, const juce::String& text, const juce::NamedValueSet& fields, const juce::String& prefix,
                  bool shownInPlain = true);

    const bool json;
    const Streams streams;
    mutable std::mutex lock;
    bool progressShown = false, outFailed = false;

    JUCE_DECLARE_NON_COPYABLE (CommandOutput)
};

/** Text as a terminal shows it safely: C0 and C1 control characters and DEL as escapes (\t, \n,
    \x1b, \u009b), and bytes that are not UTF-8 as \xHH, so that one field stays one field. */
std::string visibleText (const juce::String& text);

/** Bytes from outside (an argument) as text: UTF-8 as it is, each byte that is not UTF-8 as U+FFFD. */
juce::String textOfBytes (const std::string& bytes);

/** A message for standard error: each of its lines made visible, the lines after the first
    indented so that none passes for a line of its own, and a line end. */
std::string visibleLines (const juce::String& text);
} // namespace quiapp

/*
 * Reports what jobs do, either as one JSON object per line on standard output or as plain text,
 * with notes and errors on standard error in both modes. Each reporting method takes the lock,
 * builds its line and hands it to writeOut or writeErr, which expect the lock to be held already.
 * Text from outside passes through lineOf for JSON and through visibleText or visibleLines
 * otherwise, so control characters come out escaped. Two flags are shared: progressShown, for a
 * progress line that must be erased before the next write, and outFailed, which silences standard
 * output after its first failure.
 */
#include "app/CommandOutput.h"
#include "install/StagedInstall.h"

#include <nlohmann/json.hpp>

namespace quiapp
{
namespace
{
    // Ordered, so that "v" always comes first, as a reader of the format looks for it.
    using Json = nlohmann::ordered_json;

    // The help text also states this number, so both change together.
    constexpr int formatVersion = 1;

    // juce::String keeps whatever bytes it was given; only the dump below makes them UTF-8.
    Json textOf (const juce::String& text)
    {
        return text.toStdString();
    }

    // An empty text becomes null, so a product that is not installed has "installed": null and not
    // an empty string.
    Json textOrNull (const juce::String& text)
    {
        return text.isEmpty() ? Json() : textOf (text);
    }

    // Booleans and numbers keep their JSON type instead of turning into text. An object is
    // converted member by member through recursion, which is how the counts of a summary stay
    // numbers.
    Json valueOf (const juce::var& value)
    {
        if (value.isBool())
            return (bool) value;

        if (value.isInt() || value.isInt64())
            return (juce::int64) value;

        if (value.isDouble())
            return (double) value;

        if (value.isVoid() || value.isUndefined())
            return Json();

        if (auto* object = value.getDynamicObject())
        {
            auto members = Json::object();

            for (const auto& member : object->getProperties())
                members[member.name.toString().toStdString()] = valueOf (member.value);

            return members;
        }

        return textOf (value.toString());
    }

    // A list of pairs that each begin with a string is read by the library as an object. Members
    // added later follow "v" and "type" in the order they are set.
    Json event (const char* type)
    {
        return Json { { "v", formatVersion }, { "type", type } };
    }

    Json event (const char* type, const juce::String& id)
    {
        auto object = event (type);
        object["id"] = textOf (id);
        return object;
    }

    // What an install committed, as its file list names it; null when there is no list.
    Json filesOf (const juce::String& id)
    {
        juce::Array<StagedEntry> entries;

        if (! readInstalledFiles (id, entries))
            return Json();

        // Made as an array outright, so a list without entries gives [] and stays distinct from
        // the null above.
        auto files = Json::array();

        for (const auto& entry : entries)
            files.push_back (textOf (placeOf (entry, userHomeFolder()).getFullPathName()));

        return files;
    }

    void escape (std::string& to, const char* form, unsigned int value)
    {
        char buffer[8];
        std::snprintf (buffer, sizeof (buffer), form, value);
        to += buffer;
    }

    // Never throws: bytes that are not UTF-8 become U+FFFD. C0 controls are escaped by JSON itself;
    // DEL and C1 (U+0080 to U+009F, as a terminal may act on them) are escaped here, which they can
    // only be inside a string.
    std::string lineOf (const Json& object)
    {
        // An indent of -1 keeps the object on one line, and JSON escapes line breaks inside
        // strings, so the newline added at the end is the only one.
        const auto text = object.dump (-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::string line;
        line.reserve (text.size() + 1);

        for (size_t i = 0; i < text.size(); ++i)
        {
            const auto byte = (unsigned char) text[i];
            // Past the end this is 0, which fails the range test below, so the last byte needs no
            // case of its own.
            const unsigned int next = i + 1 < text.size() ? (unsigned char) text[i + 1] : 0u;

            if (byte == 0x7f)
            {
                line += "\\u007f";
            }
            else if (byte == 0xc2 && next >= 0x80 && next < 0xa0)
            {
                // After the lead byte c2 the second byte equals the code point: c2 85 is U+0085.
                // It can therefore be printed as it is, and is then skipped.
                escape (line, "\\u%04x", next);
                ++i;
            }
            else
            {
                line += (char) byte;
            }
        }

        return line + "\n";
    }

    // The length of the well-formed UTF-8 sequence at bytes[i], and its code point; 0 when there is none.
    int sequenceAt (const std::string& bytes, size_t i, unsigned int& codePoint)
    {
        // Callers handle ASCII first: a lead below 0xc2 returns 0, and that covers plain letters
        // as well as stray continuation bytes. A sequence cut off by the end of the text also
        // gives 0, before any byte past the end is read.
        const auto lead = (unsigned char) bytes[i];
        const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3
                                                           : 2;

        if (lead < 0xc2 || lead > 0xf4 || i + (size_t) length > bytes.size())
            return 0;

        // Keeps the payload bits of the lead: four for a length of 3, as 0x7f >> 3 is 0x0f. For e2
        // 82 ac the value goes from 2 to 0x82 to 0x20ac, the euro sign.
        codePoint = lead & (0x7fu >> length);

        for (int k = 1; k < length; ++k)
        {
            const auto next = (unsigned char) bytes[i + (size_t) k];

            if ((next & 0xc0) != 0x80)
                return 0;

            codePoint = (codePoint << 6) | (next & 0x3fu);
        }

        // Overlong forms, surrogates and values past Unicode are not UTF-8.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10ffff))
            || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            return 0;

        return length;
    }

    // The number of characters a terminal shows for visible text.
    size_t widthOf (const std::string& text)
    {
        size_t width = 0;

        // Continuation bytes are skipped, so "é" with its two bytes counts as one.
        for (const auto c : text)
            if (((unsigned char) c & 0xc0) != 0x80)
                ++width;

        return width;
    }
} // namespace

// Makes text fit for one line of a terminal. A byte that is not part of valid UTF-8 is shown as
// \xNN and reading resumes at the next byte, so good characters after it survive: ff 41 becomes
// \xffA. A backslash already in the text is left alone, so the result is for reading and cannot be
// turned back reliably.
std::string visibleText (const juce::String& text)
{
    const auto bytes = text.toStdString();
    std::string shown;
    shown.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        const auto byte = (unsigned char) bytes[i];

        if (byte == '\t' || byte == '\n' || byte == '\r')
        {
            shown += byte == '\t' ? "\\t" : byte == '\n' ? "\\n"
                                                         : "\\r";
            ++i;
        }
        else if (byte < 0x20 || byte == 0x7f)
        {
            escape (shown, "\\x%02x", byte);
            ++i;
        }
        else if (byte < 0x80)
        {
            shown += (char) byte;
            ++i;
        }
        else if (unsigned int codePoint = 0; const auto length = sequenceAt (bytes, i, codePoint))
        {
            // ASCII was handled above, so a code point below 0xa0 is a C1 control here.
            if (codePoint < 0xa0)
                escape (shown, "\\u%04x", codePoint);
            else
                shown.append (bytes, i, (size_t) length);

            i += (size_t) length;
        }
        else
        {
            escape (shown, "\\x%02x", byte);
            ++i;
        }
    }

    return shown;
}

// Replaces each byte that fits no valid sequence with U+FFFD, one by one: a, e2, 82, b gives a,
// two replacement characters and b.
juce::String textOfBytes (const std::string& bytes)
{
    std::string valid;
    valid.reserve (bytes.size());

    for (size_t i = 0; i < bytes.size();)
    {
        unsigned int codePoint = 0;
        const auto byte = (unsigned char) bytes[i];
        const auto length = byte < 0x80 ? 1 : sequenceAt (bytes, i, codePoint);

        if (length > 0)
            valid.append (bytes, i, (size_t) length);
        else
            valid += "\xef\xbf\xbd";

        // An invalid byte has length 0 but must still be passed, or the loop would never end.
        i += (size_t) juce::jmax (1, length);
    }

    return juce::String::fromUTF8 (valid.data(), (int) valid.size());
}

std::string visibleLines (const juce::String& text)
{
    std::string shown;
    // The split comes before visibleText, which would turn the line breaks into \n escapes.
    // Trailing breaks are trimmed first, so "a\nb\n" gives two lines, the second indented, with
    // one newline at the end.
    const auto lines = juce::StringArray::fromLines (text.trimEnd());

    for (int i = 0; i < lines.size(); ++i)
        shown += (i == 0 ? "" : "\n    ") + visibleText (lines[i]);

    return shown + "\n";
}

CommandOutput::CommandOutput (bool jsonLines, const Streams& s)
    : json (jsonLines), streams (s)
{
}

bool CommandOutput::outputFailed() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return outFailed;
}

// The same words serve the JSON and the plain list, so scripts reading either depend on them.
const char* CommandOutput::stateOf (const ProductState& product)
{
    if (product.installedVersion.isEmpty())
        return "install";

    return product.updateAvailable() ? "update" : "installed";
}

// Returns to the start of the line and erases to its end. progressShown is set only when standard
// error is a terminal, so these codes do not end up in a redirected file.
void CommandOutput::clearProgress()
{
    if (progressShown)
        streams.err << "\r\x1b[K" << std::flush;

    progressShown = false;
}

void CommandOutput::writeOut (const std::string& line)
{
    if (outFailed)
        return;

    // Both streams may show on the same terminal, where the line would otherwise be appended to
    // the progress text.
    clearProgress();
    streams.out.write (line.data(), (std::streamsize) line.size());
    // Without the flush a failure could stay hidden in the buffer and go unnoticed by the check
    // below.
    streams.out.flush();

    // A closed pipe (SIGPIPE is ignored), a full disk or a closed descriptor: a short write fails too.
    if (streams.out.good())
        return;

    // Set before the callback, and tested on entry, so the callback runs once at most. It runs
    // with the lock held: calling outputFailed or a reporting method from it on this thread would
    // lock the mutex a second time.
    outFailed = true;

    if (onOutputFailed != nullptr)
        onOutputFailed();
}

void CommandOutput::writeErr (const std::string& line)
{
    clearProgress();
    streams.err << line << std::flush;
}

void CommandOutput::list (const juce::Array<ProductState>& products)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        for (const auto& product : products)
        {
            const auto& item = product.item;
            auto object = event ("product", item["id"].toString());
            object["name"] = textOf (item["name"].toString());
            object["version"] = textOf (item["version"].toString());
            object["installed"] = textOrNull (product.installedVersion);
            object["state"] = stateOf (product);
            object["files"] = filesOf (item["id"].toString());
            // Each product is written by itself; after a failed write the remaining calls return
            // at once.
            writeOut (lineOf (object));
        }

        return;
    }

    std::vector<std::vector<std::string>> rows;

    // A person at a terminal reads columns under a header; a script cuts tab-separated fields.
    if (streams.outIsTerminal)
        rows.push_back ({ "ID", "NAME", "VERSION", "INSTALLED", "STATE" });

    for (const auto& product : products)
    {
        const auto& item = product.item;
        rows.push_back ({ visibleText (item["id"].toString()), visibleText (item["name"].toString()),
                          visibleText (item["version"].toString()),
                          product.installedVersion.isEmpty() ? "-" : visibleText (product.installedVersion), stateOf (product) });
    }

    // One width for each of the five cells in a row; another column needs this number raised too.
    std::vector<size_t> widths (5, 0);

    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max (widths[column], widthOf (row[column]));

    std::string text;

    for (const auto& row : rows)
    {
        for (size_t column = 0; column < row.size(); ++column)
        {
            text += row[column];

            // The last cell gets no padding. Elsewhere the gap is the widest cell plus two: "ID"
            // in a column 8 wide is followed by 8 spaces, so the next column starts at 10. The
            // subtraction cannot go below zero, as the width is the maximum over all rows. In the
            // tab form a cell never holds a raw tab, since visibleText has escaped it.
            if (column + 1 == row.size())
                text += '\n';
            else if (streams.outIsTerminal)
                text += std::string (widths[column] - widthOf (row[column]) + 2, ' ');
            else
                text += '\t';
        }
    }

    writeOut (text);
}

void CommandOutput::progress (const juce::String& id, const juce::String& text, double fraction)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        auto object = event ("progress", id);
        object["text"] = textOf (text);

        // A negative fraction means the share is unknown, and "percent" is then left out. The
        // value is cut, not rounded: 0.999 gives 99.
        if (fraction >= 0.0)
            object["percent"] = (int) (fraction * 100.0);

        writeOut (lineOf (object));
        return;
    }

    // Without a terminal on standard error, plain progress is dropped altogether, which keeps logs
    // free of it.
    if (streams.errIsTerminal)
    {
        // Written without a newline, so that the next call or clearProgress can overwrite it.
        // visibleText is used here because a real line break would leave the part above it out of
        // reach.
        streams.err << "\r\x1b[K" << visibleText (id + ": " + text) << std::flush;
        progressShown = true;
    }
}

void CommandOutput::succeeded (const juce::String& id, const juce::String& outcome, const juce::String& version,
                               const juce::String& previous)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        auto object = event ("result", id);
        object["ok"] = true;
        object["outcome"] = outcome.toStdString();
        object["version"] = textOrNull (version);
        object["previous"] = textOrNull (previous);
        writeOut (lineOf (object));
        return;
    }

    auto line = id + ": " + outcome;

    // The outcome words are compared literally, so callers must spell them this way. The results
    // read "x: updated from 1.0 to 1.1", "x: uninstalled 1.1", which names the version that was
    // removed, or "x: installed 1.1".
    if (outcome == "updated" && previous.isNotEmpty())
        line << " from " << previous << " to " << version;
    else if (outcome == "uninstalled")
        line << " " << previous;
    else if (version.isNotEmpty())
        line << " " << version;

    writeOut (visibleText (line) + "\n");
}

void CommandOutput::unchanged (const juce::String& id, const juce::String& text, const juce::String& installed)
{
    const std::lock_guard<std::mutex> hold (lock);

    // Standard output holds what changed; this is news, not a change.
    if (json)
    {
        auto object = event ("result", id);
        object["ok"] = true;
        object["outcome"] = "unchanged";
        // Nothing moved, so the version before and the version after are the same one.
        object["version"] = textOrNull (installed);
        object["previous"] = textOrNull (installed);
        object["text"] = textOf (text);
        writeOut (lineOf (object));
    }

    // Written in both modes, so a person watching standard error sees it even while a script reads
    // the JSON.
    writeErr (visibleLines (id + ": " + text));
}

void CommandOutput::failed (const juce::String& id, const juce::String& error, bool cancelled)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        auto object = event ("result", id);
        object["ok"] = false;
        // cancelled changes only this word; the line on standard error is the same either way and
        // relies on the error text to tell.
        object["outcome"] = cancelled ? "stopped" : "failed";
        object["error"] = textOf (error);
        writeOut (lineOf (object));
    }

    writeErr (visibleLines (id + ": " + error));
}

void CommandOutput::waiting (const juce::String& id, const juce::String& text)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        // The id appears in the JSON only; the plain line names the program instead.
        auto object = event ("waiting", id);
        object["text"] = textOf (text);
        writeOut (lineOf (object));
    }

    writeErr (visibleLines ("quillane-audio: waiting: " + text));
}

void CommandOutput::message (const char* type, const juce::String& text, const juce::NamedValueSet& fields, const juce::String& prefix,
                             bool shownInPlain)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        auto object = event (type);
        object["text"] = textOf (text);

        // Set after the fixed members, so a field called "v", "type" or "text" would overwrite one
        // of them.
        for (const auto& field : fields)
            object[field.name.toString().toStdString()] = valueOf (field.value);

        writeOut (lineOf (object));
    }

    // With shownInPlain false the message exists only as JSON, and in plain mode nothing is
    // written at all.
    if (shownInPlain)
        writeErr (visibleLines (prefix + text));
}

void CommandOutput::note (const juce::String& text, const juce::NamedValueSet& fields, bool shownInPlain)
{
    message ("note", text, fields, "quillane-audio: ", shownInPlain);
}

void CommandOutput::error (const juce::String& text)
{
    message ("error", text, {}, "quillane-audio: ");
}

void CommandOutput::summary (const juce::String& text, const juce::NamedValueSet& counts)
{
    // The counted pointer keeps the object alive until the message has been written; the var below
    // shares it.
    juce::DynamicObject::Ptr numbers { new juce::DynamicObject() };

    for (const auto& count : counts)
        numbers->setProperty (count.name, count.value);

    juce::NamedValueSet fields;
    // Nested under one name, the counts cannot collide with the message's own members. The prefix
    // is empty, so the line on standard error is the bare text.
    fields.set ("counts", juce::var (numbers.get()));
    message ("summary", text, fields, {});
}
} // namespace quiapp

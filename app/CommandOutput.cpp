#include "app/CommandOutput.h"
#include "install/StagedInstall.h"

#include <nlohmann/json.hpp>

namespace quiapp
{
namespace
{
    using Json = nlohmann::json;

    constexpr int formatVersion = 1;

    Json textOrNull (const juce::String& text)
    {
        return text.isEmpty() ? Json() : Json (text.toStdString());
    }

    Json event (const char* type, const juce::String& id)
    {
        return Json { { "v", formatVersion }, { "type", type }, { "id", id.toStdString() } };
    }

    // What an install committed, as its file list names it; null when there is no list.
    Json filesOf (const juce::String& id)
    {
        juce::Array<StagedEntry> entries;

        if (! readInstalledFiles (id, entries))
            return Json();

        auto files = Json::array();

        for (const auto& entry : entries)
            files.push_back (placeOf (entry, userHomeFolder()).getFullPathName().toStdString());

        return files;
    }

    void writeLine (std::ostream& stream, const Json& object)
    {
        // Every text comes through juce::String, whose UTF-8 is always well formed.
        stream << object.dump() << '\n'
               << std::flush;
    }
} // namespace

CommandOutput::CommandOutput (bool jsonLines, std::ostream& outStream, std::ostream& errStream, bool terminal)
    : json (jsonLines), errIsTerminal (terminal), out (outStream), err (errStream)
{
}

const char* CommandOutput::stateOf (const ProductState& product)
{
    if (product.installedVersion.isEmpty())
        return "install";

    return product.updateAvailable() ? "update" : "installed";
}

void CommandOutput::clearProgress()
{
    if (progressShown)
        err << "\r\x1b[K" << std::flush;

    progressShown = false;
}

void CommandOutput::listed (const ProductState& product)
{
    const std::lock_guard<std::mutex> hold (lock);
    clearProgress();

    const auto& item = product.item;

    if (json)
    {
        auto object = event ("product", item["id"].toString());
        object["name"] = item["name"].toString().toStdString();
        object["version"] = item["version"].toString().toStdString();
        object["installed"] = textOrNull (product.installedVersion);
        object["state"] = stateOf (product);
        object["files"] = filesOf (item["id"].toString());
        writeLine (out, object);
        return;
    }

    // Tab-separated columns: read aloud as words, cut apart by scripts.
    const auto installed = product.installedVersion.isEmpty() ? juce::String ("-") : product.installedVersion;
    out << (item["id"].toString() + "\t" + item["name"].toString() + "\t" + item["version"].toString() + "\t" + installed
            + "\t" + stateOf (product))
               .toStdString()
        << '\n'
        << std::flush;
}

void CommandOutput::progress (const juce::String& id, const juce::String& text, double fraction)
{
    const std::lock_guard<std::mutex> hold (lock);

    if (json)
    {
        auto object = event ("progress", id);
        object["text"] = text.toStdString();

        if (fraction >= 0.0)
            object["percent"] = (int) (fraction * 100.0);

        writeLine (out, object);
    }

    if (errIsTerminal)
    {
        err << "\r\x1b[K" << (id + ": " + text).toStdString() << std::flush;
        progressShown = true;
    }
}

void CommandOutput::succeeded (const juce::String& id, const juce::String& outcome, const juce::String& version,
                               const juce::String& previous)
{
    const std::lock_guard<std::mutex> hold (lock);
    clearProgress();

    if (json)
    {
        auto object = event ("result", id);
        object["ok"] = true;
        object["outcome"] = outcome.toStdString();
        object["version"] = textOrNull (version);
        object["previous"] = textOrNull (previous);
        writeLine (out, object);
        return;
    }

    auto line = id + ": " + outcome;

    if (outcome == "updated" && previous.isNotEmpty())
        line << " from " << previous << " to " << version;
    else if (outcome == "uninstalled")
        line << " " << previous;
    else if (version.isNotEmpty())
        line << " " << version;

    out << line.toStdString() << '\n'
        << std::flush;
}

void CommandOutput::failed (const juce::String& id, const juce::String& error, bool cancelled)
{
    const std::lock_guard<std::mutex> hold (lock);
    clearProgress();

    if (json)
    {
        auto object = event ("result", id);
        object["ok"] = false;
        object["outcome"] = cancelled ? "stopped" : "failed";
        object["error"] = error.toStdString();
        writeLine (out, object);
    }

    err << (id + ": " + error).toStdString() << '\n'
        << std::flush;
}

void CommandOutput::note (const juce::String& text)
{
    const std::lock_guard<std::mutex> hold (lock);
    clearProgress();
    err << "quillane-audio: " << text.toStdString() << '\n'
        << std::flush;
}

void CommandOutput::summary (const juce::String& text)
{
    const std::lock_guard<std::mutex> hold (lock);
    clearProgress();
    err << text.toStdString() << '\n'
        << std::flush;
}
} // namespace quiapp

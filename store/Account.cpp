/*
 * Keeps the store login in a small JSON file and decides which tokens may be used. Loading passes
 * the stored token through isUsableToken and gives up the whole login if it fails. Saving an empty
 * token deletes the file; any other login is written to a temporary sibling, which is then renamed
 * into place.
 */
#include "store/Account.h"
#include "app/DataFolder.h"
#include "store/JsonReader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quiapp
{
namespace
{
    juce::File accountFile()
    {
        return dataFolder().getChildFile ("account.json");
    }

    bool writeAll (int fd, const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto written = ::write (fd, data, size);

            if (written < 0)
            {
                if (errno == EINTR)
                    continue;

                return false;
            }

            // One write may take only part of the data: if 60 of 100 bytes went out, the next
            // round starts 60 further on with 40 left.
            data += written;
            size -= (size_t) written;
        }

        return true;
    }

    // The token must never be readable by anyone else, not even for a moment: the new content goes
    // into a file created owner-only from the start, next to the target, and is renamed over it.
    void replaceOwnerOnly (const juce::File& target, const juce::String& text)
    {
        juce::MemoryOutputStream bytes;
        bytes.writeText (text, false, false, "\r\n");

        auto pattern = target.getSiblingFile ("." + target.getFileName() + ".XXXXXX").getFullPathName().toStdString();
        // Fills in the six X's in place, so pattern then holds the real name that the rename and
        // unlink below need.
        const auto fd = ::mkostemp (pattern.data(), O_CLOEXEC);

        if (fd < 0)
            return;

        const auto ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0
                        && writeAll (fd, static_cast<const char*> (bytes.getData()), bytes.getDataSize())
                        && ::fsync (fd) == 0;

        // The close stands first so that it runs even after a failed write. On any failure here
        // the temporary file is removed and the old target stays as it was.
        if (::close (fd) != 0 || ! ok || ::rename (pattern.c_str(), target.getFullPathName().toRawUTF8()) != 0)
            ::unlink (pattern.c_str());
    }
} // namespace

bool isUsableToken (const juce::var& value)
{
    if (! value.isString())
        return false;

    const auto text = value.toString();

    if (text.isEmpty() || text.length() > 4096)
        return false;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); c < 33 || c > 126)
            return false;

    return true;
}

Account loadAccount()
{
    const auto json = readJsonFile (accountFile()).value;

    // A missing file has no token string either, so it ends here too.
    if (! isUsableToken (json["token"]))
        return {};

    return { json["email"].toString(), json["token"].toString() };
}

void saveAccount (const Account& account)
{
    const auto file = accountFile();

    if (account.token.isEmpty())
    {
        file.deleteFile();
        return;
    }

    juce::DynamicObject::Ptr object { new juce::DynamicObject() };
    object->setProperty ("email", account.email);
    object->setProperty ("token", account.token);
    const juce::var json (object.get());

    if (! file.getParentDirectory().createDirectory())
        return;

    replaceOwnerOnly (file, juce::JSON::toString (json));
}
} // namespace quiapp

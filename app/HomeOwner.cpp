/*
 * When root runs the program, compares the owners of the home and data folders with root and words
 * the refusal with the other owner's name.
 */
#include "app/HomeOwner.h"
#include "app/DataFolder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quiapp
{
namespace
{
    juce::String userName (uid_t user)
    {
        passwd entry {};
        passwd* found = nullptr;
        char buffer[4096];

        // The name lies in buffer, so it is copied before returning. A user without an entry, say
        // 1001, reads "user 1001".
        if (::getpwuid_r (user, &entry, buffer, sizeof (buffer), &found) == 0 && found != nullptr && found->pw_name != nullptr)
            return juce::String::fromUTF8 (found->pw_name);

        return "user " + juce::String ((juce::int64) user);
    }
} // namespace

juce::String notOwnHomeText()
{
    const auto self = ::geteuid();

    if (self != 0)
        return {};

    for (const auto& folder : { juce::File::getSpecialLocation (juce::File::userHomeDirectory), dataFolder() })
    {
        struct stat info
        {};

        // A folder that does not exist yet fails stat and causes no refusal.
        if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid != self)
            return "Run quillane-audio as the user whose plug-ins it manages (this home folder belongs to "
                   + userName (info.st_uid) + "), not with sudo.";
    }

    return {};
}
} // namespace quiapp

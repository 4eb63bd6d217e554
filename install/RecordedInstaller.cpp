#include "install/RecordedInstaller.h"

#include <csignal>
#include <filesystem>
#include <system_error>
#include <vector>

namespace quiapp
{
namespace
{
    namespace fs = std::filesystem;

    // The processes of a session that have not ended (zombies only wait to be collected).
    std::vector<int> sessionMembers (int session)
    {
        std::vector<int> members;
        std::error_code error;

        for (fs::directory_iterator it ("/proc", error), end; ! error && it != end; it.increment (error))
        {
            const auto pid = juce::String (it->path().filename().c_str()).getIntValue();

            if (pid <= 0)
                continue;

            const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", "");

            // Fields after the name: state, parent, group, session.
            if (fields.size() > 3 && fields[3].getIntValue() == session && fields[0] != "Z" && fields[0] != "X")
                members.push_back (pid);
        }

        return members;
    }

    bool signalSession (int session, int signal)
    {
        const auto members = sessionMembers (session);
        ::kill (-session, signal);

        for (auto pid : members)
            ::kill (pid, signal);

        return ! members.empty();
    }

    bool waitForSessionEnd (int session, int ms)
    {
        for (int waited = 0;; waited += 20)
        {
            if (sessionMembers (session).empty())
                return true;

            if (waited >= ms)
                return false;

            juce::Thread::sleep (20);
        }
    }
} // namespace

void endRecordedInstaller (const InstallRecord& record)
{
    const auto group = record.installerGroup;

    if (group <= 1)
        return;

    // A leader with another start time is a new process that got the number: the recorded one and
    // its whole session are gone, since a number stays taken while any member of its group lives.
    if (const auto start = processStartTime (group); start != 0 && start != record.installerStart)
        return;

    if (! signalSession (group, SIGTERM))
        return;

    if (! waitForSessionEnd (group, 2000))
    {
        signalSession (group, SIGKILL);
        waitForSessionEnd (group, 10000);
    }
}
} // namespace quiapp

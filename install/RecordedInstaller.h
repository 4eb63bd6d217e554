#pragma once

#include "install/InstallJournal.h"

namespace quiapp
{
/** Ends the installer a record names while it still runs (the same leader by its start time, or
    members of its session after the leader has gone): SIGTERM, then SIGKILL, and waits for it.
    An installer in the sandbox ends with the app anyway; one run without it may have left its
    group and lived on. */
void endRecordedInstaller (const InstallRecord& record);
} // namespace quiapp

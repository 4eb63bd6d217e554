#pragma once

namespace quiapp
{
/** True once the job pool running the calling thread's job has asked it to end (the view is
    closing), or the thread itself is being stopped. Blocking work polls this so that closing
    the window never waits for a server, an unpacking or an installer. False outside a pool job. */
bool currentJobShouldStop();

/** What blocking work returns when it ended because its job was asked to stop. */
constexpr const char* cancelledText = "Cancelled.";

/** What a job returns when its caller, told what is installed once the plug-in lock was taken,
    declined to go on: nothing was changed. */
constexpr const char* unchangedText = "Nothing changed.";
} // namespace quiapp

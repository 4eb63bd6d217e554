#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport
{
/** Listens, as a window manager would, to the requests clients send to the root window of the
    current X display; kept apart from the framework's headers, as Xlib's macros clash with them. */
class RootMessages
{
public:
    RootMessages();
    ~RootMessages();

    bool isOpen() const;

    /** The _NET_WM_STATE requests about window received so far, as "add <atom>" or "remove <atom>". */
    std::vector<std::string> stateRequestsFor (unsigned long window);

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
};
} // namespace testsupport

// The local store program: serves a catalogue and its packages on loopback until stopped.
//   quillane-localstore --catalog FILE --packages DIR [--port N] [--port-file FILE]
//                       [--accounts FILE] [--demo-account-file FILE]
// --accounts keeps the Quillane IDs and sessions in FILE across restarts; --demo-account-file names
// a file whose first line is "EMAIL:PASSWORD", an account that exists (with that password) from the
// start. SIGUSR1 expires every session, as if all logins had run out.

#include "localstore/Accounts.h"
#include "localstore/StoreServer.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    std::string catalogue, packages, portFile, accountsFile, demoAccountFile;
    int port = 0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];

        if (key == "--catalog")
            catalogue = value;
        else if (key == "--packages")
            packages = value;
        else if (key == "--port")
            port = std::stoi (value);
        else if (key == "--port-file")
            portFile = value;
        else if (key == "--accounts")
            accountsFile = value;
        else if (key == "--demo-account-file")
            demoAccountFile = value;
        else
        {
            std::cerr << "unknown option " << key << "\n";
            return 2;
        }
    }

    if (catalogue.empty())
    {
        std::cerr << "usage: quillane-localstore --catalog FILE --packages DIR [--port N] [--port-file FILE]"
                     " [--accounts FILE] [--demo-account-file FILE]\n";
        return 2;
    }

    // The signals are taken by sigwait below; blocked before any thread starts, so none of them
    // lands in a server thread.
    sigset_t signals;
    sigemptyset (&signals);
    sigaddset (&signals, SIGINT);
    sigaddset (&signals, SIGTERM);
    sigaddset (&signals, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &signals, nullptr);

    localstore::StoreServer store (catalogue, packages);

    if (! accountsFile.empty() && ! store.accounts->useStateFile (accountsFile))
    {
        std::cerr << "The accounts file " << accountsFile << " cannot be read; remove it to start afresh.\n";
        return 1;
    }

    if (! demoAccountFile.empty())
    {
        std::string line;
        std::getline (std::ifstream (demoAccountFile), line);

        if (! line.empty() && line.back() == '\r')
            line.pop_back(); // a file written with CR LF line breaks
        const auto colon = line.find (':');

        if (colon == std::string::npos || ! store.accounts->ensureAccount (line.substr (0, colon), line.substr (colon + 1)))
        {
            std::cerr << "The demo account file " << demoAccountFile
                      << " must hold EMAIL:PASSWORD (a valid address, 8 or more characters).\n";
            return 2;
        }
    }

    if (store.start (port) <= 0)
    {
        std::cerr << "The local store could not listen on 127.0.0.1:" << port << "\n";
        return 1;
    }

    if (! portFile.empty())
        std::ofstream (portFile) << store.port() << "\n";

    std::cout << "Local store listening on " << store.baseUrl() << std::endl;

    for (;;)
    {
        int signal = 0;

        if (sigwait (&signals, &signal) != 0)
            continue;

        if (signal != SIGUSR1)
            break;

        store.accounts->expireAllTokens();
        std::cout << "Every Quillane ID login has expired." << std::endl;
    }

    store.stop();
    return 0;
}

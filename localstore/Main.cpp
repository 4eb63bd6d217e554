// The local store program: serves a catalogue and its packages on loopback until stopped.
//   quillane-localstore --catalog FILE --packages DIR [--port N] [--port-file FILE]

#include "localstore/StoreServer.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void onSignal (int)
{
    stopRequested = 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::string catalogue, packages, portFile;
    int port = 0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i], value = argv[i + 1];

        if (key == "--catalog")        catalogue = value;
        else if (key == "--packages")  packages = value;
        else if (key == "--port")      port = std::stoi (value);
        else if (key == "--port-file") portFile = value;
        else
        {
            std::cerr << "unknown option " << key << "\n";
            return 2;
        }
    }

    if (catalogue.empty())
    {
        std::cerr << "usage: quillane-localstore --catalog FILE --packages DIR [--port N] [--port-file FILE]\n";
        return 2;
    }

    localstore::StoreServer store (catalogue, packages);

    if (store.start (port) <= 0)
    {
        std::cerr << "The local store could not listen on 127.0.0.1:" << port << "\n";
        return 1;
    }

    if (! portFile.empty())
        std::ofstream (portFile) << store.port() << "\n";

    std::cout << "Local store listening on " << store.baseUrl() << std::endl;

    std::signal (SIGINT, onSignal);
    std::signal (SIGTERM, onSignal);

    while (stopRequested == 0)
        pause();

    store.stop();
    return 0;
}

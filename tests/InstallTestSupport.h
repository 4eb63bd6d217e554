#pragma once

#include "localstore/StoreServer.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace installtest
{
/** One entry of a hand-made zip archive: a file (mode 0100644 by default) or, with mode
    0120777, a symbolic link whose target is data. Names are stored exactly as given. */
struct ZipItem
{
    juce::String name;
    std::string data;
    int mode = 0100644;
};

/** Writes an uncompressed zip archive with exactly these entries. */
void writeZip (const juce::File& file, const std::vector<ZipItem>& items);

/** Writes a text file with the given mode, creating its folder. */
void writeFile (const juce::File& file, const juce::String& text, int mode = 0644);

int modeOf (const juce::File& file);

/** While it lives, the entry can be neither deleted nor renamed, even by root (the immutable
    flag, or for other users a folder without write permission around it). */
class Undeletable
{
public:
    explicit Undeletable (const juce::File& entry);
    ~Undeletable();

    bool isSet() const { return set; }

private:
    int fd = -1;
    bool set = false;
};

/** SHA-256 as 64 lower-case hex digits, computed with libcrypto directly (not the app's code). */
juce::String sha256Hex (const juce::MemoryBlock& data);

/** Small shared objects compiled once per test run with the system's compilers, then altered:
    one that runs here (its needs met), and copies whose header names another processor or whose
    version needs were rewritten to GLIBC_9.99, GLIBCXX_9.9.99, CXXABI_9.9 or GLIBC_2.7 (older
    than any system here, but after 2.36 as text). Besides: the GLIBC_9.99 one with its needs
    marked weak, and with a version-needs chain whose count says 2^32 - 1 while every entry's
    next is 0 (a file the loader takes as it is); and the one that runs here marked as 32-bit
    (for x86_64, an x32 build). Empty strings when the compilers are missing. */
struct ElfFixtures
{
    std::string runsHere, otherProcessor, needsGlibc, needsCxx, needsCxxAbi, needsOldGlibc, weakNeed, loopingChain, otherClass;
};

const ElfFixtures& elfFixtures();

/** The ELF machine number of another processor than this one. */
int otherElfMachine();

/** A loopback port that accepts connections (the system completes them) and never answers:
    a server that has gone silent before sending any header. */
class SilentServer
{
public:
    SilentServer() { listener.createListener (0, "127.0.0.1"); }

    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path; }

private:
    juce::StreamingSocket listener;
};

/** A local store serving the files of a temporary folder at /packages/<name>, plus
    /slow/<name> (the same files in 64 KiB pieces, 20 ms apart), /stall/<name> (the first 64 KiB,
    then nothing for 10 s), /chunked/<name> (the first half, chunked with an ETag, then the
    connection drops) and /redirect/<n>/<name>
    (n redirects, the last one to /packages/<name>) and /offsite/<name> (a redirect to plain http
    on another host) and /any/<anything> (the folder's "any.sh"). */
class PackageStore
{
public:
    explicit PackageStore (const juce::File& folder);

    juce::String url (const juce::String& path) const { return juce::String (server.baseUrl()) + path; }
    int countRequests (const std::string& path) const;

    juce::File folder;
    localstore::StoreServer server;
};
} // namespace installtest

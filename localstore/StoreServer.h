#pragma once

// A small HTTP server on loopback that speaks the store's API: the catalogue, the packages
// and (later) the accounts. Tests run it in-process; the demo runs it as its own program.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Server;
}

namespace localstore
{
class AccountBook;

/** One request as the server received it. */
struct ReceivedRequest
{
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;
    std::string body;

    /** The first header of that name (compared without regard to case), or empty. */
    std::string header (const std::string& name) const;
    bool hasHeader (const std::string& name) const;
};

/** An answer a test forces for one path, in place of the normal route. */
struct Fault
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    long long declaredLength = -1; // >= 0: announce this Content-Length, then send only `body`
    bool noContentLength = false; // send the body chunked, without any length
    int stallMs = 0; // wait this long before answering
    bool cutBeforeEnd = false; // chunked: drop the connection instead of sending the last chunk
    std::string location = {}; // sent as the Location header (a redirect with a 3xx status)
    bool hang = false; // take the request, then send nothing until the server stops
    int trickleMs = 0; // send the body 16 bytes at a time, this long apart
    std::string repeated = {}; // sent after `body` over and over, never held whole, ...
    long long repeatedLength = -1; // ... until this many bytes have gone out in all
    std::vector<std::pair<std::string, std::string>> headers = {}; // more header lines, as they are
};

/** How /packages/<name> answers; tests change it to try cut and resumed downloads. */
struct PackageServing
{
    std::optional<std::string> etag; // unset: one made from the file's size and time; empty: none
    std::string lastModified; // sent when not empty
    bool honourRange = true; // false: Range is ignored, every answer is the whole file
    bool honourIfRange = true; // false: a range is served even when If-Range names another file
    long long misplacedStart = -1; // >= 0: a range answer starts here, whatever was asked
    int delayMs = 0; // wait this long before answering
    long long cutAfter = -1; // >= 0: drop the connection after this many body bytes of an answer
    long long trickleAfter = -1; // >= 0: past this many body bytes of an answer, 16 bytes every 100 ms
    std::string rangeTotal; // not empty: a range answer names this as the whole length ("*", ...)
    long long rangeEndShift = 0; // a range answer's Content-Range and body end this far from the last byte
    long long extraRangeBytes = 0; // a range answer's body runs this many bytes past its Content-Range
};

class StoreServer
{
public:
    /** catalogueFile: JSON served at /api/catalog; packageFolder: files served at /packages/<name>. */
    StoreServer (std::string catalogueFile, std::string packageFolder);
    ~StoreServer();

    /** Listens on 127.0.0.1 (port 0 = any free one) in a thread of its own; returns the port, or -1. */
    int start (int port = 0);
    void stop();

    int port() const { return boundPort; }
    std::string baseUrl() const;

    /** Forces an answer for a path until cleared (path without query). */
    void setFault (const std::string& path, Fault fault);
    void clearFaults();

    std::vector<ReceivedRequest> requests() const;
    void clearRequests();

    /** The catalogue to serve from now on (replaces the file's content).
        In either, every "{{store}}" is replaced by this server's base URL when served. */
    void setCatalogue (const std::string& json);

    /** How /packages/<name> answers from now on. */
    void setPackageServing (PackageServing serving);

    /** Body bytes /packages/<name> has sent since the start or the last reset. */
    long long packageBytesServed() const { return packageBytes; }
    void resetPackageBytesServed() { packageBytes = 0; }

    /** Lets further modules add routes before start(). */
    httplib::Server& http() { return *server; }

    /** Registered Quillane IDs and live sessions (set up with the account routes); tests and the
        demo program use it to expire tokens. */
    std::shared_ptr<AccountBook> accounts;

private:
    std::string catalogueFile;
    std::string packageFolder;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int boundPort = -1;

    mutable std::mutex lock;
    std::condition_variable stopping; // wakes hanging answers
    bool stopped = false;
    std::map<std::string, Fault> faults;
    std::vector<ReceivedRequest> received;
    std::optional<std::string> catalogueOverride;
    PackageServing packageServing;
    std::atomic<long long> packageBytes { 0 };

    void addRoutes();
};
} // namespace localstore

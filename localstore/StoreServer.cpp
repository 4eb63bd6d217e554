/*
 * Runs an HTTP server on loopback that hands out a catalogue and package files and can be told to
 * misbehave on chosen paths. A request first passes the pre-routing hook, which looks up a fault
 * for its path and, if one is set, redirects it to an internal route that plays the fault;
 * otherwise the normal routes answer. The post-routing hook then records the request. Test
 * controls and handlers run on different threads, so faults, settings and recorded requests are
 * shared under one mutex, and handlers copy what they need before slow work. Routes are added in
 * the constructor, before start() binds the port and launches the listening thread.
 */
#include "localstore/StoreServer.h"
#include "localstore/Accounts.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace localstore
{
namespace
{
    bool sameName (const std::string& a, const std::string& b)
    {
        // The size check comes first because std::equal takes its length from a alone and would
        // read past a shorter b. The casts matter too: tolower is undefined for negative char
        // values.
        return a.size() == b.size()
               && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
    }

    // Gives nothing when the file cannot be opened, which callers can tell apart from an empty
    // file.
    std::optional<std::string> readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);

        if (! in)
            return std::nullopt;

        std::ostringstream out;
        // For an empty file this sets the fail bit on out, which does no harm: str() still returns
        // an empty string.
        out << in.rdbuf();
        return out.str();
    }

    // A package name must stay inside the package folder.
    bool isPlainFileName (const std::string& name)
    {
        // A std::string can hold a NUL, but the system's file calls stop at it, so the name
        // checked and the file opened would differ.
        return ! name.empty() && name != "." && name != ".."
               && name.find ('/') == std::string::npos && name.find ('\\') == std::string::npos
               && name.find ('\0') == std::string::npos;
    }

    // Changes whenever the file is replaced, as a real server's would.
    std::string tagOf (const std::string& path, size_t size)
    {
        // With the error code passed, a failed time lookup yields a fixed minimum time instead of
        // throwing.
        std::error_code ignored;
        const auto time = std::filesystem::last_write_time (path, ignored).time_since_epoch().count();
        std::ostringstream tag;
        // Both numbers are in hex, since std::hex stays in force: size 255 and time 1000 give
        // "ff-3e8", with the quotes an ETag needs.
        tag << '"' << std::hex << size << '-' << time << '"';
        return tag.str();
    }

    // "bytes=N-" or "bytes=N-M": where the asked range starts, or nothing for any other form.
    std::optional<size_t> rangeStart (const std::string& range)
    {
        // Traced for "bytes=500-999": the dash is at index 9, the digits are the 3 characters from
        // index 6, and the result is 500. The end of the range is not reported. A caller that gets
        // nothing sends the whole file.
        const std::string unit = "bytes=";

        if (range.compare (0, unit.size(), unit) != 0 || range.find (',') != std::string::npos)
            return std::nullopt;

        const auto dash = range.find ('-', unit.size());

        // A dash right after the unit is the suffix form, such as "bytes=-500", which has no start
        // to return.
        if (dash == std::string::npos || dash == unit.size())
            return std::nullopt;

        const auto digits = range.substr (unit.size(), dash - unit.size());

        // At most 18 digits keeps the value below 10^18, so stoull cannot overflow and throw.
        if (digits.find_first_not_of ("0123456789") != std::string::npos || digits.size() > 18)
            return std::nullopt;

        return (size_t) std::stoull (digits);
    }

    // Each connection is served by one thread from the pre-routing hook to the answer.
    const std::string faultRoute = "/__localstore_forced_answer__";
    // The path as the client sent it, kept because the hook may overwrite the one in the request.
    thread_local std::string currentPath;
    thread_local std::optional<Fault> currentFault;
} // namespace

std::string ReceivedRequest::header (const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (sameName (key, name))
            return value;

    // A missing header and an empty one look the same here; hasHeader tells them apart.
    return {};
}

bool ReceivedRequest::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(), [&] (const auto& h) { return sameName (h.first, name); });
}

StoreServer::StoreServer (std::string catalogue, std::string packages)
    : catalogueFile (std::move (catalogue)), packageFolder (std::move (packages)), server (std::make_unique<httplib::Server>())
{
    addRoutes();
    addAccountRoutes (*this);
}

StoreServer::~StoreServer()
{
    // Destroying a std::thread that is still joinable would terminate the program.
    stop();
}

int StoreServer::start (int wantedPort)
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // Cleared so that hanging answers wait again when the server is started after a stop().
        stopped = false;
    }

    // Port 0 lets the system choose a free port, and the bind call returns its number.
    boundPort = wantedPort == 0 ? server->bind_to_any_port ("127.0.0.1")
                                : (server->bind_to_port ("127.0.0.1", wantedPort) ? wantedPort : -1);

    if (boundPort <= 0)
        return boundPort = -1;

    // Binding is done before the thread starts, so a port in use is reported by the return value
    // rather than lost in the thread.
    thread = std::thread ([this] { server->listen_after_bind(); });

    // Waits until the accept loop is up, for up to 5000 naps of 1 ms, so a caller can use the
    // server as soon as this returns.
    for (int i = 0; i < 5000 && ! server->is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return boundPort;
}

void StoreServer::stop()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        // Set under the lock that hanging answers wait with, so none can check the flag and then
        // miss the wake-up.
        stopped = true;
    }

    // Must come before the join below: a handler held by a hang fault would otherwise never return
    // and the join would wait forever.
    stopping.notify_all();

    // Makes a second call, or one without a start, harmless; the destructor relies on this.
    if (thread.joinable())
    {
        server->stop();
        thread.join();
    }
}

std::string StoreServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

void StoreServer::setFault (const std::string& path, Fault fault)
{
    std::lock_guard<std::mutex> guard (lock);
    // Replaces an earlier fault for the same path. It applies to every method and stays until
    // replaced or cleared.
    faults[path] = std::move (fault);
}

void StoreServer::clearFaults()
{
    std::lock_guard<std::mutex> guard (lock);
    faults.clear();
}

std::vector<ReceivedRequest> StoreServer::requests() const
{
    std::lock_guard<std::mutex> guard (lock);
    // Returns a copy, so the caller can inspect it while further requests arrive.
    return received;
}

void StoreServer::clearRequests()
{
    std::lock_guard<std::mutex> guard (lock);
    received.clear();
}

void StoreServer::setCatalogue (const std::string& json)
{
    std::lock_guard<std::mutex> guard (lock);
    catalogueOverride = json;
}

void StoreServer::setPackageServing (PackageServing serving)
{
    std::lock_guard<std::mutex> guard (lock);
    // Package answers under way keep the settings they copied at their start.
    packageServing = std::move (serving);
}

void StoreServer::addRoutes()
{
    // One request per connection, so a dropped or cut answer cannot affect a later request.
    server->set_keep_alive_max_count (1);

    // The pre-routing hook runs before the server has read a request's body, so a forced answer is
    // given by a route of its own (the body is read by then), and requests are recorded after routing.
    server->set_pre_routing_handler ([this] (const httplib::Request& req, httplib::Response&) {
        currentPath = req.path;
        // Server threads are reused, so a fault left from an earlier request must be cleared
        // first.
        currentFault.reset();

        {
            std::lock_guard<std::mutex> guard (lock);

            if (auto it = faults.find (req.path); it != faults.end())
                currentFault = it->second;
        }

        // The request object is the server's own, non-const one; only the route lookup is redirected.
        if (currentFault)
            const_cast<httplib::Request&> (req).path = faultRoute;

        return httplib::Server::HandlerResponse::Unhandled;
    });

    server->set_post_routing_handler ([this] (const httplib::Request& req, httplib::Response&) {
        std::lock_guard<std::mutex> guard (lock);
        // Uses currentPath because req.path holds the internal route when a fault was played. A
        // stalled or hanging request is recorded once its handler has returned.
        received.push_back ({ req.method, currentPath, { req.headers.begin(), req.headers.end() }, req.body });
    });

    const auto answerWithFault = [this] (const httplib::Request&, httplib::Response& res) {
        // Reached when a client asks for the internal route by name with no fault set on it.
        if (! currentFault)
            return;

        const auto fault = *currentFault;

        // The stall comes before the kind of answer is chosen, so it combines with any of them.
        if (fault.stallMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (fault.stallMs));

        if (fault.hang)
        {
            std::unique_lock<std::mutex> guard (lock);
            stopping.wait (guard, [this] { return stopped; });
            return;
        }

        res.status = fault.status;
        // Shared, because the content providers below run after this handler has returned and its
        // locals are gone.
        auto body = std::make_shared<std::string> (fault.body);

        if (! fault.location.empty())
            res.set_header ("Location", fault.location);

        for (const auto& [name, value] : fault.headers)
            res.set_header (name, value);

        // The forms exclude one another and the first match wins: repeated text, trickle, no
        // length, declared length, then a plain answer.
        if (fault.repeatedLength >= 0 && ! fault.repeated.empty())
        {
            // One block of the repeated text, long enough to start at any offset within it.
            auto block = std::make_shared<std::string>();

            // Reading starts at most one period minus one into the block and takes up to 65536
            // bytes, so this size is always enough.
            while (block->size() < 65536 + fault.repeated.size())
                block->append (fault.repeated);

            res.set_content_provider ((size_t) fault.repeatedLength, fault.contentType,
                                      [body, block, period = fault.repeated.size()] (size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset < body->size())
                    return sink.write (body->data() + offset, std::min (length, body->size() - offset));

                // The text continues in step from the end of the body: with a 10-byte body and a
                // period of 4, offset 21 starts at (21 - 10) % 4 = 3. The declared length includes
                // the body.
                return sink.write (block->data() + (offset - body->size()) % period, std::min<size_t> (length, 65536));
            });
        }
        else if (fault.trickleMs > 0)
        {
            res.set_content_provider (body->size(), fault.contentType,
                                      [body, ms = fault.trickleMs] (size_t offset, size_t length, httplib::DataSink& sink) {
                std::this_thread::sleep_for (std::chrono::milliseconds (ms));
                // At most 16 bytes follow each pause, so a 40-byte body goes out as 16, 16 and 8.
                return sink.write (body->data() + offset, std::min<size_t> (length, 16));
            });
        }
        else if (fault.noContentLength)
        {
            res.set_chunked_content_provider (fault.contentType, [body, cut = fault.cutBeforeEnd] (size_t offset, httplib::DataSink& sink) {
                if (offset < body->size())
                    return sink.write (body->data() + offset, body->size() - offset);

                if (! cut)
                {
                    // Sends the final chunk that marks a complete answer; the cut below leaves it
                    // out.
                    sink.done();
                    return true;
                }

                // As for a short body: linger, so the client has read what came before the cut.
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                return false;
            });
        }
        else if (fault.declaredLength >= 0)
        {
            // Announce a length, send what there is, then drop the connection.
            res.set_content_provider ((size_t) fault.declaredLength, fault.contentType,
                                      [body] (size_t offset, size_t, httplib::DataSink& sink) {
                if (offset < body->size())
                {
                    sink.write (body->data() + offset, body->size() - offset);
                    return true;
                }

                // Linger before dropping the connection, so the client sees a short body
                // rather than a connection that failed before its headers were read.
                std::this_thread::sleep_for (std::chrono::milliseconds (300));
                return false;
            });
        }
        else
        {
            res.set_content (*body, fault.contentType);
        }
    };

    // The hook changes the path but not the method, so the internal route is needed for each
    // method that may be faulted.
    server->Get (faultRoute, answerWithFault);
    server->Post (faultRoute, answerWithFault);
    server->Put (faultRoute, answerWithFault);
    server->Patch (faultRoute, answerWithFault);
    server->Delete (faultRoute, answerWithFault);
    server->Options (faultRoute, answerWithFault);

    server->Get ("/api/catalog", [this] (const httplib::Request&, httplib::Response& res) {
        std::optional<std::string> json;

        {
            std::lock_guard<std::mutex> guard (lock);
            json = catalogueOverride;
        }

        // Read afresh for each request, so an edited catalogue shows without a restart. A text
        // given to setCatalogue takes precedence.
        if (! json)
            json = readFile (catalogueFile);

        if (! json)
        {
            res.status = 500;
            res.set_content (R"({"error":"The catalogue is not available."})", "application/json");
            return;
        }

        // Package addresses in the catalogue point back at this server, whatever its port.
        const std::string placeholder = "{{store}}";

        for (auto at = json->find (placeholder); at != std::string::npos; at = json->find (placeholder, at))
            json->replace (at, placeholder.size(), baseUrl());

        res.set_content (*json, "application/json");
    });

    server->Get (R"(/packages/([^/]+))", [this] (const httplib::Request& req, httplib::Response& res) {
        const auto name = req.matches[1].str();
        const auto path = packageFolder + "/" + name;
        std::error_code ignored;
        // The name is checked before the disk is touched, and folders are ruled out because
        // opening one as a stream can succeed on some systems.
        auto file = isPlainFileName (name) && std::filesystem::is_regular_file (path, ignored)
                        ? std::make_shared<std::ifstream> (path, std::ios::binary)
                        : nullptr;

        if (file == nullptr || ! *file || ! file->seekg (0, std::ios::end))
        {
            res.status = 404;
            res.set_content (R"({"error":"No such package."})", "application/json");
            return;
        }

        // Streamed from disk block by block: a package can be far larger than the memory to spare.
        const auto size = (size_t) file->tellg();
        file->seekg (0);

        PackageServing serving;

        {
            std::lock_guard<std::mutex> guard (lock);
            serving = packageServing;
        }

        // A configured tag replaces the computed one; configuring an empty tag drops the header.
        const auto etag = serving.etag.value_or (tagOf (path, size));

        if (! etag.empty())
            res.set_header ("ETag", etag);

        if (! serving.lastModified.empty())
            res.set_header ("Last-Modified", serving.lastModified);

        // httplib would cut the answer to the range by itself; here the range is served by hand,
        // so that If-Range and a server without ranges can be played.
        const_cast<httplib::Request&> (req).ranges.clear();
        // start is a position in the file, while the provider's offset counts from the start of
        // the body.
        size_t start = 0, bodyLength = size;

        const auto ifRange = req.get_header_value ("If-Range");
        if (serving.delayMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (serving.delayMs));

        // A range is allowed when If-Range is ignored, absent or an exact match. An empty value is
        // refused explicitly, since it would equal an unset lastModified. On a mismatch the client
        // gets the whole file with status 200.
        const auto sameFile = ! serving.honourIfRange || ! req.has_header ("If-Range")
                              || (! ifRange.empty() && (ifRange == etag || ifRange == serving.lastModified));

        if (serving.honourRange && sameFile)
        {
            res.set_header ("Accept-Ranges", "bytes");

            if (const auto from = rangeStart (req.get_header_value ("Range")))
            {
                if (*from >= size)
                {
                    res.status = 416;
                    res.set_header ("Content-Range", "bytes */" + std::to_string (size));
                    return;
                }

                start = serving.misplacedStart >= 0 ? (size_t) serving.misplacedStart : *from;
                // Example with 1000 bytes and "bytes=400-": start 400, last 999, body 600. A
                // rangeEndShift of 10 makes last 1009 and the body 610. extraRangeBytes lengthens
                // the body without changing the header, so the two can disagree.
                const auto last = (long long) size - 1 + serving.rangeEndShift;
                bodyLength = (size_t) (last + 1 - (long long) start + serving.extraRangeBytes);
                res.status = 206;
                res.set_header ("Content-Range", "bytes " + std::to_string (start) + "-" + std::to_string (last) + "/"
                                                     + (serving.rangeTotal.empty() ? std::to_string (size) : serving.rangeTotal));
            }
        }

        // Past the file's end (a range answer told to run on), the body is zeros.
        res.set_content_provider (bodyLength, "application/octet-stream",
                                  [this, file, start, size, cut = serving.cutAfter, trickle = serving.trickleAfter,
                                   buffer = std::make_shared<std::vector<char>> (65536)] (size_t offset, size_t length, httplib::DataSink& sink) {
            if (cut >= 0 && offset >= (size_t) cut)
            {
                // Linger, so the client reads what came before the cut rather than a reset.
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                return false;
            }

            auto wanted = std::min (length, buffer->size());

            // Ends the data exactly at the cut: with a cut at 70000, full blocks of 65536 and then
            // 4464 bytes are sent before the next call fails.
            if (cut >= 0)
                wanted = std::min (wanted, (size_t) cut - offset);

            if (trickle >= 0 && offset >= (size_t) trickle)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                wanted = std::min<size_t> (wanted, 16);
            }
            else if (trickle >= 0)
            {
                // Stops the fast part at the mark, so the slow part begins at that very byte.
                wanted = std::min (wanted, (size_t) trickle - offset);
            }

            std::streamsize got = (std::streamsize) wanted;

            if (start + offset >= size)
            {
                std::fill (buffer->begin(), buffer->begin() + (std::ptrdiff_t) wanted, '\0');
            }
            else
            {
                // Seeks on each call, so the position depends on the offset asked for and not on
                // earlier reads.
                file->seekg ((std::streamoff) (start + offset));
                // Limited to what the file has left, so the read does not run into the end and set
                // the stream's fail bit, which would break later reads.
                file->read (buffer->data(), (std::streamsize) std::min (wanted, size - start - offset));
                got = file->gcount();
            }

            // Covers a file that became shorter while being sent: the connection ends instead of
            // the provider being called again without progress.
            if (got <= 0)
                return false;

            // Counted before it leaves, so a client that has the bytes also sees them counted.
            packageBytes += got;

            if (sink.write (buffer->data(), (size_t) got))
                return true;

            // Takes the bytes back when the write fails, so the count keeps what the sink
            // accepted.
            packageBytes -= got;
            return false;
        });
    });
}
} // namespace localstore

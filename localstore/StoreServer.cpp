#include "localstore/StoreServer.h"
#include "localstore/Accounts.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace localstore
{
namespace
{
    bool sameName (const std::string& a, const std::string& b)
    {
        return a.size() == b.size()
            && std::equal (a.begin(), a.end(), b.begin(), [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
    }

    std::optional<std::string> readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);

        if (! in)
            return std::nullopt;

        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    // Which log entry this server thread's current request has.
    thread_local size_t loggedHere = 0;

    // A package name must stay inside the package folder.
    bool isPlainFileName (const std::string& name)
    {
        return ! name.empty() && name != "." && name != ".."
            && name.find ('/') == std::string::npos && name.find ('\\') == std::string::npos
            && name.find ('\0') == std::string::npos;
    }
} // namespace

std::string ReceivedRequest::header (const std::string& name) const
{
    for (const auto& [key, value] : headers)
        if (sameName (key, name))
            return value;

    return {};
}

bool ReceivedRequest::hasHeader (const std::string& name) const
{
    return std::any_of (headers.begin(), headers.end(), [&] (const auto& h) { return sameName (h.first, name); });
}

StoreServer::StoreServer (std::string catalogue, std::string packages)
    : catalogueFile (std::move (catalogue)),
      packageFolder (std::move (packages)),
      server (std::make_unique<httplib::Server>())
{
    addRoutes();
    addAccountRoutes (*this);
}

StoreServer::~StoreServer()
{
    stop();
}

int StoreServer::start (int wantedPort)
{
    boundPort = wantedPort == 0 ? server->bind_to_any_port ("127.0.0.1")
                                : (server->bind_to_port ("127.0.0.1", wantedPort) ? wantedPort : -1);

    if (boundPort <= 0)
        return boundPort = -1;

    thread = std::thread ([this] { server->listen_after_bind(); });

    for (int i = 0; i < 5000 && ! server->is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return boundPort;
}

void StoreServer::stop()
{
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

void StoreServer::addRoutes()
{
    server->set_keep_alive_max_count (1);

    // Every request is recorded, and a forced answer wins over the normal route.
    server->set_pre_routing_handler ([this] (const httplib::Request& req, httplib::Response& res)
    {
        std::optional<Fault> fault;

        {
            std::lock_guard<std::mutex> guard (lock);
            received.push_back ({ req.method, req.path, { req.headers.begin(), req.headers.end() }, req.body });
            loggedHere = received.size() - 1;

            if (auto it = faults.find (req.path); it != faults.end())
                fault = it->second;
        }

        if (! fault)
            return httplib::Server::HandlerResponse::Unhandled;

        if (fault->stallMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (fault->stallMs));

        res.status = fault->status;
        auto body = std::make_shared<std::string> (fault->body);

        if (fault->noContentLength)
        {
            res.set_chunked_content_provider (fault->contentType, [body] (size_t offset, httplib::DataSink& sink)
            {
                if (offset < body->size())
                    sink.write (body->data() + offset, body->size() - offset);
                else
                    sink.done();

                return true;
            });
        }
        else if (fault->declaredLength >= 0)
        {
            // Announce a length, send what there is, then drop the connection.
            res.set_content_provider ((size_t) fault->declaredLength, fault->contentType,
                                      [body] (size_t offset, size_t, httplib::DataSink& sink)
            {
                if (offset < body->size())
                {
                    sink.write (body->data() + offset, body->size() - offset);
                    return true;
                }

                return false;
            });
        }
        else
        {
            res.set_content (*body, fault->contentType);
        }

        return httplib::Server::HandlerResponse::Handled;
    });

    // The body is read only after pre-routing, so the logged request gets it here, on the same thread.
    server->set_post_routing_handler ([this] (const httplib::Request& req, httplib::Response&)
    {
        std::lock_guard<std::mutex> guard (lock);

        if (loggedHere < received.size() && received[loggedHere].path == req.path)
            received[loggedHere].body = req.body;
    });

    server->Get ("/api/catalog", [this] (const httplib::Request&, httplib::Response& res)
    {
        std::optional<std::string> json;

        {
            std::lock_guard<std::mutex> guard (lock);
            json = catalogueOverride;
        }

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

    server->Get (R"(/packages/([^/]+))", [this] (const httplib::Request& req, httplib::Response& res)
    {
        const auto name = req.matches[1].str();
        const auto content = isPlainFileName (name) ? readFile (packageFolder + "/" + name) : std::nullopt;

        if (! content)
        {
            res.status = 404;
            res.set_content (R"({"error":"No such package."})", "application/json");
            return;
        }

        res.set_content (*content, "application/octet-stream");
    });
}
} // namespace localstore

#pragma once

// A real HTTP server on loopback, run on its own thread, that answers every request with whatever
// the test scripted and records what it received.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qm::test {

struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.find(name) != headers.end(); }
    std::string header(const std::string& name) const
    {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct ScriptedAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    bool stall = false; // say nothing until the server is stopped (or 10 s pass)
};

class ScriptedServer {
public:
    using Script = std::function<ScriptedAnswer(const ReceivedRequest&)>;

    // With no script, every request is answered with 200, an empty body and the JSON content type,
    // which are the ScriptedAnswer defaults.
    explicit ScriptedServer(Script script = {}) : m_script(std::move(script))
    {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
        // A regular expression matching every path, so one handler serves all routes for each
        // method registered below.
        const char* everything = R"(.*)";
        m_server.Get(everything, handler);
        m_server.Post(everything, handler);
        m_server.Patch(everything, handler);
        m_server.Put(everything, handler);
        m_server.Delete(everything, handler);
        // One request per connection, so stopping never waits for an idle keep-alive connection.
        m_server.set_keep_alive_max_count(1);
        // bind_to_any_port picks a free port, so tests running in parallel do not collide.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop before the accept loop runs would be lost, and the loop would never end.
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ~ScriptedServer() { stop(); }

    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_released.notify_all();
        m_server.stop();
        // The joinable check lets stop run twice, once from a test and again from the destructor.
        if (m_thread.joinable()) m_thread.join();
    }

    int port() const { return m_port; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    void setScript(Script script)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(script);
    }

    std::vector<ReceivedRequest> received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

private:
    void handle(const httplib::Request& req, httplib::Response& res)
    {
        ReceivedRequest received{req.method, req.path, req.headers, req.body};
        Script script;
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back(received);
            // The script is copied out under the lock and called without holding it, so a script
            // that calls setScript or received does not deadlock.
            script = m_script;
        }
        const ScriptedAnswer answer = script ? script(received) : ScriptedAnswer{};
        if (answer.stall) {
            std::unique_lock lock(m_mutex);
            // wait_for releases the mutex while it waits and returns when stop sets m_stopping or
            // after 10 s. The scripted answer is then still written.
            m_released.wait_for(lock, std::chrono::seconds(10), [this] { return m_stopping; });
        }
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        // When both the body and the content type are empty, no content is set, which is how the
        // revoke test gets a 204 with no Content-Type.
        if (!answer.body.empty() || !answer.contentType.empty()) res.set_content(answer.body, answer.contentType);
    }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_stopping = false;
    Script m_script;
    std::vector<ReceivedRequest> m_received;
};

} // namespace qm::test

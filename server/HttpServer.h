#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

// How much one request and one client may take of the server.
struct HttpLimits
{
    // The request line and every header together.
    std::size_t maxHeaderBytes = 8 * 1024;
    std::size_t maxHeaderCount = 64;
    std::size_t maxBodyBytes = 64 * 1024;
    // From the moment the server waits for a request until it has read it whole; also the time a reply may
    // take to be written. Past it the connection is closed.
    std::chrono::milliseconds requestDeadline{10000};
    int maxConnections = 1024;
    int maxConnectionsPerAddress = 64;
    int maxRequestsPerConnection = 100;
    // Threads that read and write connections; the handlers run on the worker threads.
    int ioThreads = 2;
    int workerThreads = 32;
};

struct HttpRequest
{
    std::string method;
    // Percent-decoded, without the query.
    std::string path;
    std::string body;
    std::string remoteAddress;
    std::string localAddress;
    unsigned short localPort = 0;
    // Names in lower case.
    std::map<std::string, std::string> headers;

    std::string header(const std::string &lowerCaseName) const;
};

struct HttpResponse
{
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
};

// Answers its request once, from any thread; later calls do nothing. A responder dropped without an answer
// answers 500, so no connection waits for ever.
class HttpResponder
{
public:
    struct State;
    explicit HttpResponder(std::shared_ptr<State> state) : state_(std::move(state)) {}
    void operator()(HttpResponse response) const;

private:
    std::shared_ptr<State> state_;
};

// The server's HTTP engine: event-driven connections on a few I/O threads, every request bounded in size and in
// time before it is read, a cap on connections overall and per client address, and handlers on a pool of
// worker threads so that a slow handler never holds a connection's reading up. It serves POST to the routed
// paths; any other method is refused with 405, any other path with 404, unread.
// Threads: route(), setRefusalBody() and setLogger() before bind(); bind() and run() on one thread; stop(),
// after() and the responders from any thread.
class HttpServer
{
public:
    using Handler = std::function<void(HttpRequest request, HttpResponder respond)>;

    explicit HttpServer(HttpLimits limits);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    void route(const std::string &path, Handler handler);
    // The body of the answers the engine makes itself (400, 404, 405, 413, 431, 500), by status.
    void setRefusalBody(std::function<std::string(int status)> body);
    // Called once per answered request, with what a log line may hold.
    void setLogger(std::function<void(const std::string &method, const std::string &path, int status)> logger);

    // Binds and listens; gives the port, or -1 when binding failed.
    int bind(const std::string &host, int port);
    // Serves until stop(); false when it could not serve. When it returns, no handler runs any more.
    bool run();
    void stop();
    // Runs `job` on a worker thread after `delay`, unless the server stops first.
    void after(std::chrono::milliseconds delay, std::function<void()> job);

    const HttpLimits &limits() const { return limits_; }

private:
    class Engine;
    class Session;

    HttpLimits limits_;
    std::unordered_map<std::string, Handler> routes_;
    std::function<std::string(int)> refusalBody_;
    std::function<void(const std::string &, const std::string &, int)> logger_;
    std::unique_ptr<Engine> engine_;
};

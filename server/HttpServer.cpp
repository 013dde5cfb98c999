#include "HttpServer.h"

#include "WorkerPool.h"

// Before Asio: its awaitable.hpp uses std::exchange without it.
#include <utility>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <thread>
#include <unordered_set>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

// What a connection that must close may still send us before it is cut: the rest of a body we refused, read
// and dropped a little at a time so the client gets our answer before the connection ends.
constexpr std::size_t lingerBytes = 256 * 1024;
constexpr std::chrono::milliseconds lingerTime{2000};
// Accepting again after the process ran out of file descriptors.
constexpr std::chrono::milliseconds acceptPause{100};

std::string_view viewOf(beast::string_view text)
{
    return {text.data(), text.size()};
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The target's path, without its query, with %XX sequences decoded ("+" stays: it is not a space in a path).
std::string pathOf(std::string_view target)
{
    target = target.substr(0, target.find('?'));
    std::string path;
    path.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0) {
            path += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
            i += 2;
        } else {
            path += target[i];
        }
    }
    return path;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char &c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

// Once closed, answers from handlers that end later go nowhere: the engine they would reach is stopping.
struct Gate
{
    std::mutex mutex;
    bool open = true;
};

} // namespace

std::string HttpRequest::header(const std::string &lowerCaseName) const
{
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
}

class HttpServer::Engine
{
public:
    explicit Engine(HttpServer &server) : server(server) {}

    // Counts the connection in; false when the address or the server has no room for it.
    bool admit(const std::string &address)
    {
        std::lock_guard lock(mutex);
        int &fromAddress = perAddress[address];
        if (connections >= server.limits_.maxConnections || fromAddress >= server.limits_.maxConnectionsPerAddress) {
            if (fromAddress == 0)
                perAddress.erase(address);
            return false;
        }
        ++fromAddress;
        ++connections;
        return true;
    }

    void release(const std::string &address)
    {
        std::lock_guard lock(mutex);
        --connections;
        if (const auto found = perAddress.find(address); found != perAddress.end() && --found->second <= 0)
            perAddress.erase(found);
    }

    void accept();

    // Outside the lock: a session that goes releases its place under it.
    void dropWaiting()
    {
        std::unordered_set<std::shared_ptr<Session>> dropped;
        {
            std::lock_guard lock(mutex);
            dropped.swap(waiting);
        }
    }

    HttpServer &server;
    std::mutex mutex;
    int connections = 0;
    std::unordered_map<std::string, int> perAddress;
    // Sessions whose request is with a handler: held here, not by the handler, so that none outlives the engine.
    std::unordered_set<std::shared_ptr<Session>> waiting;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::unique_ptr<WorkerPool> workers;
    // Last, so it goes first: the handlers it still holds release their sessions while the rest is there.
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::optional<net::steady_timer> acceptTimer;
};

struct HttpResponder::State
{
    // Sends the answer, or the engine's own 500 (nullopt); called once.
    std::function<void(std::optional<HttpResponse>)> send;
    std::atomic<bool> answered{false};

    ~State()
    {
        if (!answered.exchange(true))
            send(std::nullopt);
    }
};

class HttpServer::Session : public std::enable_shared_from_this<Session>
{
public:
    Session(HttpServer &server, tcp::socket socket, std::string address)
        : server_(server), engine_(*server.engine_), limits_(server.limits_), stream_(std::move(socket)),
          address_(std::move(address)), buffer_(limits_.maxHeaderBytes + 8 * 1024)
    {
    }
    ~Session() { engine_.release(address_); }

    void start()
    {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
    }

    // On this session's strand.
    void write(HttpResponse response, bool close)
    {
        auto message =
            std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), version_);
        message->set(http::field::content_type, response.contentType);
        if (response.status == 405)
            message->set(http::field::allow, "POST");
        message->body() = std::move(response.body);
        const bool keepAlive = !close && keepAlive_;
        message->keep_alive(keepAlive);
        message->prepare_payload();
        if (server_.logger_)
            server_.logger_(method_, path_, response.status);
        stream_.expires_after(limits_.requestDeadline);
        http::async_write(stream_, *message,
                          [self = shared_from_this(), message, keepAlive](error_code ec, std::size_t) {
                              if (ec)
                                  return;
                              if (keepAlive)
                                  self->readRequest();
                              else
                                  self->linger();
                          });
    }

    void answer(int status, bool close)
    {
        HttpResponse response;
        response.status = status;
        if (server_.refusalBody_)
            response.body = server_.refusalBody_(status);
        write(std::move(response), close);
    }

private:
    void readRequest()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.maxHeaderBytes));
        parser_->body_limit(limits_.maxBodyBytes);
        method_ = "-";
        path_ = "-";
        version_ = 11;
        keepAlive_ = false;
        stream_.expires_after(limits_.requestDeadline);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(error_code ec)
    {
        const auto &request = parser_->get();
        // Nothing of the request is parsed before its header is whole.
        const bool startLineRead = !request.method_string().empty();
        if (startLineRead) {
            method_ = std::string(request.method_string());
            path_ = pathOf(viewOf(request.target()));
            version_ = request.version();
        }
        // A declared length beyond the limit is found with the headers; a method we do not serve comes first.
        if (ec == http::error::body_limit && startLineRead && request.method() != http::verb::post)
            return answer(405, true);
        if (ec)
            return fail(ec);
        keepAlive_ = request.keep_alive() && ++served_ < limits_.maxRequestsPerConnection;
        if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits_.maxHeaderCount)
            return answer(431, true);
        if (request.method() != http::verb::post)
            return answer(405, true);
        if (!server_.routes_.contains(path_))
            return answer(404, !parser_->is_done());
        // A client that waits to be asked for its body (curl does, for larger ones) is asked at once.
        if (beast::iequals(request[http::field::expect], "100-continue") && !parser_->is_done()) {
            auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
            http::async_write(stream_, *interim, [self = shared_from_this(), interim](error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
    }

    void onBody(error_code ec)
    {
        if (ec)
            return fail(ec);
        stream_.expires_never();
        handle();
    }

    void fail(error_code ec)
    {
        if (ec == http::error::header_limit)
            return answer(431, true);
        if (ec == http::error::body_limit)
            return answer(413, true);
        if (ec == http::error::end_of_stream || ec == http::error::partial_message)
            return close();
        if (ec.category() == http::make_error_code(http::error::bad_method).category())
            return answer(400, true);
        close(); // the deadline passed (the stream closed the socket), or the connection failed
    }

    void handle()
    {
        auto &message = parser_->get();
        HttpRequest request;
        request.method = method_;
        request.path = path_;
        request.body = std::move(message.body());
        for (const auto &field : message)
            request.headers[lowerCase(viewOf(field.name_string()))] = std::string(viewOf(field.value()));
        error_code ignored;
        const auto remote = stream_.socket().remote_endpoint(ignored);
        const auto local = stream_.socket().local_endpoint(ignored);
        request.remoteAddress = remote.address().to_string();
        request.localAddress = local.address().to_string();
        request.localPort = local.port();

        auto state = std::make_shared<HttpResponder::State>();
        state->send = [session = weak_from_this(), gate = engine_.gate](std::optional<HttpResponse> response) {
            std::lock_guard lock(gate->mutex);
            const auto owner = session.lock();
            if (!gate->open || !owner)
                return;
            {
                std::lock_guard waitingLock(owner->engine_.mutex);
                owner->engine_.waiting.erase(owner);
            }
            net::post(owner->stream_.get_executor(), [owner, response = std::move(response)]() mutable {
                if (response)
                    owner->write(std::move(*response), false);
                else
                    owner->answer(500, false);
            });
        };
        {
            std::lock_guard lock(engine_.mutex);
            engine_.waiting.insert(shared_from_this());
        }
        const Handler *handler = &server_.routes_.at(path_);
        HttpResponder respond(std::move(state));
        engine_.workers->post([handler, request = std::move(request), respond]() mutable {
            try {
                (*handler)(std::move(request), respond);
            } catch (const std::exception &) {
                // The responder answers 500 when it goes unanswered.
            }
        });
    }

    // Our half is closed; what the client still sends is read and dropped, within bounds, until it closes too.
    void linger()
    {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        lingerBuffer_ = std::make_unique<std::array<char, 4096>>();
        lingered_ = 0;
        stream_.expires_after(lingerTime);
        drain();
    }

    void drain()
    {
        stream_.async_read_some(net::buffer(*lingerBuffer_),
                                [self = shared_from_this()](error_code ec, std::size_t read) {
                                    self->lingered_ += read;
                                    if (ec || self->lingered_ >= lingerBytes)
                                        return self->close();
                                    self->drain();
                                });
    }

    void close()
    {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    HttpServer &server_;
    Engine &engine_;
    const HttpLimits &limits_;
    beast::tcp_stream stream_;
    std::string address_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string method_ = "-";
    std::string path_ = "-";
    unsigned version_ = 11;
    bool keepAlive_ = false;
    int served_ = 0;
    std::unique_ptr<std::array<char, 4096>> lingerBuffer_;
    std::size_t lingered_ = 0;
};

void HttpResponder::operator()(HttpResponse response) const
{
    if (!state_->answered.exchange(true))
        state_->send(std::move(response));
}

void HttpServer::Engine::accept()
{
    acceptor.async_accept(net::make_strand(io), [this](error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor.is_open())
            return;
        if (ec) {
            // Out of descriptors, most likely: wait a moment rather than spin.
            acceptTimer.emplace(io, acceptPause);
            acceptTimer->async_wait([this](error_code waited) {
                if (!waited)
                    accept();
            });
            return;
        }
        error_code ignored;
        std::string address = socket.remote_endpoint(ignored).address().to_string();
        if (admit(address))
            std::make_shared<Session>(server, std::move(socket), std::move(address))->start();
        else
            socket.close(ignored);
        accept();
    });
}

HttpServer::HttpServer(HttpLimits limits) : limits_(limits), engine_(std::make_unique<Engine>(*this)) {}

HttpServer::~HttpServer()
{
    stop();
    {
        std::lock_guard lock(engine_->gate->mutex);
        engine_->gate->open = false;
    }
    if (engine_->workers)
        engine_->workers->stop();
    engine_->dropWaiting();
}

void HttpServer::route(const std::string &path, Handler handler)
{
    routes_[path] = std::move(handler);
}

void HttpServer::setRefusalBody(std::function<std::string(int status)> body)
{
    refusalBody_ = std::move(body);
}

void HttpServer::setLogger(std::function<void(const std::string &, const std::string &, int)> logger)
{
    logger_ = std::move(logger);
}

int HttpServer::bind(const std::string &host, int port)
{
    error_code ec;
    const auto address = net::ip::make_address(host, ec);
    if (ec)
        return -1;
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    tcp::acceptor &acceptor = engine_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second server share the port unnoticed.
    if (!ec)
        acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.close(ec);
        return -1;
    }
    return acceptor.local_endpoint(ec).port();
}

bool HttpServer::run()
{
    if (!engine_->acceptor.is_open())
        return false;
    engine_->workers =
        std::make_unique<WorkerPool>(static_cast<std::size_t>(std::max(1, limits_.workerThreads)), 0, "http-worker");
    engine_->accept();
    std::vector<std::thread> ioThreads;
    for (int i = 1; i < limits_.ioThreads; ++i)
        ioThreads.emplace_back([this] {
            pthread_setname_np(pthread_self(), "http-io");
            engine_->io.run();
        });
    engine_->io.run();
    for (std::thread &thread : ioThreads)
        thread.join();
    // No answer goes out any more; handlers that are running end, waiting ones are dropped.
    {
        std::lock_guard lock(engine_->gate->mutex);
        engine_->gate->open = false;
    }
    engine_->workers->stop();
    engine_->dropWaiting();
    return true;
}

void HttpServer::stop()
{
    // Stopping the context is safe from any thread, and also before run(): run() then returns at once.
    engine_->io.stop();
}

void HttpServer::after(std::chrono::milliseconds delay, std::function<void()> job)
{
    auto timer = std::make_shared<net::steady_timer>(engine_->io, delay);
    timer->async_wait([this, timer, job = std::move(job)](error_code ec) mutable {
        if (!ec && engine_->workers)
            engine_->workers->post(std::move(job));
    });
}

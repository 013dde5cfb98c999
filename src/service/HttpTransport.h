#pragma once

// Owner: the GUI thread.

#include "HttpClient.h"

#include <memory>

// What the two request transports share: their own HTTP client instance, made at construction and kept for the
// transport's life, and the cancellation of that client's running requests.
class HttpTransport
{
public:
    HttpTransport();
    virtual ~HttpTransport();
    HttpTransport(const HttpTransport &) = delete;
    HttpTransport &operator=(const HttpTransport &) = delete;

    // Aborts this transport's running requests; their callbacks are not called.
    void cancleAllHttpRequestOperations();

    HttpClient *manager() const { return m_manager.get(); }
    // Replaces the HTTP client (not null); requests still running on the old one are aborted silently.
    void setManager(std::unique_ptr<HttpClient> manager);

private:
    std::unique_ptr<HttpClient> m_manager;
};

/*
 * Gives each transport its own HttpClient and forwards cancellation to it.
 */
#include "HttpTransport.h"

HttpTransport::HttpTransport() : m_manager(std::make_unique<HttpClient>()) {}

HttpTransport::~HttpTransport() = default;

void HttpTransport::cancleAllHttpRequestOperations()
{
    m_manager->cancelAll();
}

void HttpTransport::setManager(std::unique_ptr<HttpClient> manager)
{
    // A null manager is ignored and the current client is kept.
    if (manager)
        m_manager = std::move(manager);
}

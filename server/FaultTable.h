#pragma once

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Test faults for chosen API paths: answer late, with an HTTP error status, with bytes that are not JSON or
// with a chosen raw body, so a client's reading of every kind of reply can be tried against this server.
// Thread-safe: request threads read it while an admin request changes it.

struct Fault
{
    int delayMs = 0;
    int httpStatus = 200;
    std::optional<std::string> body; // when set, sent as is in place of the normal answer

    bool replacesAnswer() const { return body.has_value() || httpStatus != 200; }

    // Reads {"path", "delay_ms", "status", "body", "not_json"}; gives nullopt and an error text when invalid.
    static std::optional<Fault> fromJson(const nlohmann::json &request, std::string &error);
};

class FaultTable
{
public:
    void set(const std::string &path, const Fault &fault);
    void clear();
    std::optional<Fault> find(const std::string &path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, Fault> faults_;
};

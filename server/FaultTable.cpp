/*
 * Turns an admin JSON request into a Fault and keeps faults in a map keyed by API path, guarded by
 * one mutex for set, clear and find. fromJson checks the optional fields in order and returns at
 * the first invalid one with error set; absent fields keep the Fault defaults.
 */
#include "FaultTable.h"

namespace {

// Delays are capped at two minutes.
constexpr int maxDelayMs = 120000;
// What a misconfigured proxy might answer: bytes that do not parse as JSON.
constexpr const char *notJsonBody = "<html><body><h1>502 Bad Gateway</h1></body></html>";

} // namespace

std::optional<Fault> Fault::fromJson(const nlohmann::json &request, std::string &error)
{
    Fault fault;
    const auto delay = request.find("delay_ms");
    if (delay != request.end()) {
        // Checked as a 64-bit integer before get<int>, so a value like 5000000000 is refused by
        // the range check before any narrowing to int.
        if (!delay->is_number_integer() || delay->get<std::int64_t>() < 0 || delay->get<std::int64_t>() > maxDelayMs) {
            error = "\"delay_ms\" must be an integer from 0 to " + std::to_string(maxDelayMs);
            return std::nullopt;
        }
        fault.delayMs = delay->get<int>();
    }
    const auto status = request.find("status");
    if (status != request.end()) {
        if (!status->is_number_integer() || status->get<std::int64_t>() < 100 || status->get<std::int64_t>() > 599) {
            error = "\"status\" must be an HTTP status from 100 to 599";
            return std::nullopt;
        }
        fault.httpStatus = status->get<int>();
    }
    const auto body = request.find("body");
    if (body != request.end()) {
        if (!body->is_string()) {
            error = "\"body\" must be a text";
            return std::nullopt;
        }
        fault.body = body->get<std::string>();
    }
    const auto notJson = request.find("not_json");
    if (notJson != request.end()) {
        if (!notJson->is_boolean()) {
            error = "\"not_json\" must be true or false";
            return std::nullopt;
        }
        // Read after "body", so true replaces any body given; false leaves it as it was.
        if (notJson->get<bool>())
            fault.body = notJsonBody;
    }
    // An error status without a body gets a short one: status 503 alone sends "HTTP status 503".
    if (fault.httpStatus != 200 && !fault.body)
        fault.body = "HTTP status " + std::to_string(fault.httpStatus);
    return fault;
}

void FaultTable::set(const std::string &path, const Fault &fault)
{
    std::lock_guard lock(mutex_);
    faults_[path] = fault;
}

void FaultTable::clear()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultTable::find(const std::string &path) const
{
    std::lock_guard lock(mutex_);
    const auto found = faults_.find(path);
    if (found == faults_.end())
        return std::nullopt;
    return found->second;
}

#include "request_log.hpp"

#include "crypto/base64.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "text/utf8.hpp"

#include <httplib.h>

namespace community {

RequestLog::~RequestLog() {
    if (file_) std::fclose(file_);
}

bool RequestLog::open(const std::filesystem::path& path) {
    file_ = std::fopen(path.c_str(), "ae");
    return file_ != nullptr;
}

namespace {

// JSON strings carry UTF-8 only; other bytes are logged in their lossy form,
// so that no request is ever missing from the log.
std::string loggable(std::string_view bytes) {
    return orvalis::core::is_valid_utf8(bytes) ? std::string(bytes) : orvalis::core::utf8_lossy(bytes);
}

}  // namespace

void RequestLog::write(const httplib::Request& req) {
    namespace json = orvalis::json;
    json::Map headers;
    for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they were not sent by the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        // A header sent more than once keeps every value, as one list would.
        const std::string key = loggable(name);
        if (auto* earlier = headers.find(key)) *earlier = json::Value(earlier->as_string() + ", " + loggable(value));
        else headers.set(key, loggable(value));
    }
    json::Map line;
    line.set("method", loggable(req.method));
    line.set("path", loggable(req.path));
    line.set("target", loggable(req.target));  // path with the query as sent
    line.set("headers", std::move(headers));
    line.set("body", loggable(req.body));
    // A binary body (an upload) is logged exactly as well.
    if (!orvalis::core::is_valid_utf8(req.body)) line.set("bodyBase64", orvalis::core::base64_encode(req.body));
    std::string text = json::write_compact(json::Value(std::move(line)));
    text.push_back('\n');
    std::scoped_lock lock(mutex_);
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

}  // namespace community

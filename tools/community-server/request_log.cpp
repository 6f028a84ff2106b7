#include "request_log.hpp"

#include "json/value.hpp"
#include "json/writer.hpp"

#include <httplib.h>

namespace community {

RequestLog::~RequestLog() {
    if (file_) std::fclose(file_);
}

bool RequestLog::open(const std::filesystem::path& path) {
    file_ = std::fopen(path.c_str(), "ae");
    return file_ != nullptr;
}

void RequestLog::write(const httplib::Request& req) {
    namespace json = orvalis::json;
    json::Object headers;
    for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they were not sent by the client.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
        headers.set(name, value);
    }
    json::Object line;
    line.set("method", req.method);
    line.set("path", req.path);
    line.set("target", req.target);  // path with the query as sent
    line.set("headers", std::move(headers));
    line.set("body", req.body);
    std::string text = json::write_compact(json::Value(std::move(line)));
    text.push_back('\n');
    std::scoped_lock lock(mutex_);
    if (!file_) return;
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

}  // namespace community

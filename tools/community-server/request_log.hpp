#pragma once

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace httplib {
struct Request;
}

namespace community {

// One JSON line per request: {"body":…,"headers":{…},"method":…,"path":…,"target":…},
// written and flushed as the request arrives, before it is answered.
class RequestLog {
public:
    RequestLog() = default;
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Appends to `path`; false when it cannot be opened.
    bool open(const std::filesystem::path& path);
    void write(const httplib::Request& req);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;  // guarded by mutex_
};

}  // namespace community

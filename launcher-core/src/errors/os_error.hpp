#pragma once

#include <string>
#include <system_error>

namespace orvalis::core {

// A failure reported by the operating system (or a library in its words).
// Its text is the system's message for the code followed by " (os error N)";
// errors with no OS code (a library's own complaint) carry their message alone.
class OsError {
public:
    OsError() = default;
    explicit OsError(std::error_code code);
    static OsError from_errno(int err);
    static OsError from_message(std::string message);
    // `message` in place of the system's text, the code kept (a failure
    // whose text names its place and still answers what happened).
    static OsError with_text(std::string message, int code);

    const std::string& text() const { return text_; }
    int code() const { return code_; }

    friend bool operator==(const OsError&, const OsError&) = default;

private:
    std::string text_;
    int code_ = 0;
};

// "<strerror text> (os error N)" for an errno value.
std::string os_error_text(int err);

}  // namespace orvalis::core

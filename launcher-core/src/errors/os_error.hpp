#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace orvalis::core {

// What was being done to a file when it failed.
enum class FileAction { Open, Read, Write, CreateFolder, Remove, Rename, List };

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
    // Whether the text is a finished sentence that names the file and what
    // was being done (file_failure): shown as it is, never prefixed again.
    bool names_its_file() const { return names_file_; }

    friend bool operator==(const OsError&, const OsError&) = default;

private:
    friend OsError file_failure(FileAction, std::string_view, const OsError&);
    std::string text_;
    int code_ = 0;
    bool names_file_ = false;
};

// "не удалось {action} {path}: {what happened}", its code kept: `path` is the
// file's path below the data folder (or the executable's folder) as the
// player finds it there, the cause in the player's words for the common
// codes (errno_phrase) and the system's text otherwise. A cause that already
// names its file is kept as it is.
OsError file_failure(FileAction action, std::string_view path, const OsError& cause);

// The player's words for the codes a file call commonly fails with
// ("нет места на диске" for ENOSPC); empty for any other code.
std::string_view errno_phrase(int code);

// The text of a file failure in a longer one: a failure that names its file
// as it is, any other "io: {text}".
std::string io_error_text(const OsError& e);

// "<strerror text> (os error N)" for an errno value.
std::string os_error_text(int err);

}  // namespace orvalis::core

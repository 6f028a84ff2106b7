/*
 * Builds OsError values from error codes or ready texts and words them for the player.
 * file_failure adds the action and the path to a cause and marks the result as naming its file;
 * that mark makes both file_failure and io_error_text leave the text alone afterwards. The code
 * travels along with the new text, so callers can still test it.
 */
#include "errors/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace orvalis::core {

std::string os_error_text(int err) {
    // strerror_r (GNU form) is thread-safe; the buffer is only used for unknown codes.
    char buf[256];
    // The returned pointer must be used, not buf: for a known code the GNU form may point to a
    // fixed string and leave buf unwritten.
    const char* msg = strerror_r(err, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, err);
}

OsError::OsError(std::error_code code) {
    // Only these two categories carry errno values here. A number from another category could be
    // mistaken for an unrelated errno, so just its message is kept.
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        code_ = code.value();
        text_ = os_error_text(code_);
    } else {
        text_ = code.message();
    }
}

OsError OsError::from_errno(int err) { return OsError(std::error_code(err, std::generic_category())); }

OsError OsError::from_message(std::string message) {
    OsError e;
    e.text_ = std::move(message);
    return e;
}

OsError OsError::with_text(std::string message, int code) {
    OsError e;
    e.text_ = std::move(message);
    e.code_ = code;
    return e;
}

std::string io_error_text(const OsError& e) { return e.names_its_file() ? e.text() : fmt::format("io: {}", e.text()); }

std::string_view errno_phrase(int code) {
    switch (code) {
        case ENOSPC: return "нет места на диске";
        case EDQUOT: return "исчерпана дисковая квота";
        case EEXIST: return "на этом месте уже есть другой файл или папка";
        case ENOTEMPTY: return "папка не пуста";
        case EACCES:
        case EPERM: return "нет прав доступа";
        case ELOOP: return "на пути стоит символическая ссылка";
        case EROFS: return "диск доступен только для чтения";
        case ENOTDIR: return "на пути стоит файл, а не папка";
        case EISDIR: return "на этом месте папка";
        case ENOENT: return "нет такого файла или папки";
        case EFBIG: return "файл слишком велик";
        case ENAMETOOLONG: return "слишком длинное имя";
        case EIO: return "ошибка ввода-вывода диска";
        // An empty view means there is no phrase, and file_failure then falls back to the cause's
        // own text.
        default: return {};
    }
}

OsError file_failure(FileAction action, std::string_view path, const OsError& cause) {
    // Wrapping again at an outer layer changes nothing, so the innermost action and path are the
    // ones reported.
    if (cause.names_its_file()) return cause;
    std::string_view doing;
    switch (action) {
        case FileAction::Open: doing = "открыть"; break;
        case FileAction::Read: doing = "прочитать"; break;
        case FileAction::Write: doing = "записать"; break;
        case FileAction::CreateFolder: doing = "создать папку"; break;
        case FileAction::Remove: doing = "удалить"; break;
        case FileAction::Rename: doing = "переименовать"; break;
        case FileAction::List: doing = "просмотреть папку"; break;
    }
    // Open on a.txt with ENOENT gives "не удалось открыть a.txt: нет такого файла или папки".
    const std::string_view phrase = errno_phrase(cause.code());
    OsError e = OsError::with_text(
        fmt::format("не удалось {} {}: {}", doing, path, phrase.empty() ? std::string_view(cause.text()) : phrase),
        cause.code());
    // with_text does not set this mark, so it is set here, once the text really names the file.
    e.names_file_ = true;
    return e;
}

}  // namespace orvalis::core

#include "net/file_transfer.hpp"

#include "fsutil/entries.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace orvalis::core {

namespace {

constexpr std::size_t kDocumentPiece = 8 * 1024;
constexpr std::size_t kStreamPiece = 256 * 1024;
// The longest a received byte waits to be written when the body is slow.
constexpr std::chrono::milliseconds kSlowFlush{100};

OsError errno_or(int fallback) { return OsError::from_errno(errno ? errno : fallback); }

// An unbuffered output file: each piece is one write to the file.
class OutFile {
public:
    // The file is a temporary one of our own at a name no one else uses,
    // made anew: nothing standing at a name is written through or removed.
    std::expected<void, OsError> open(const std::filesystem::path& path) {
        auto fd = create_exclusive(path);
        if (!fd) return std::unexpected(std::move(fd.error()));
        errno = 0;
        file_.reset(::fdopen(*fd, "wb"));
        if (!file_) {
            const OsError err = errno_or(EIO);
            ::close(*fd);
            return std::unexpected(err);
        }
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
        return {};
    }
    bool is_open() const { return file_ != nullptr; }
    std::expected<void, OsError> write(std::string_view bytes) {
        if (!file_) return std::unexpected(OsError::from_errno(EBADF));
        while (!bytes.empty()) {
            errno = 0;
            std::size_t n = std::fwrite(bytes.data(), 1, bytes.size(), file_.get());
            bytes.remove_prefix(n);
            if (bytes.empty()) break;
            if (errno == EINTR) {
                std::clearerr(file_.get());
                continue;
            }
            if (errno == 0) return std::unexpected(OsError::from_message("failed to write whole buffer"));
            return std::unexpected(OsError::from_errno(errno));
        }
        return {};
    }
    std::expected<void, OsError> close() {
        if (!file_) return {};
        errno = 0;
        int rc = std::fclose(file_.release());
        if (rc != 0) return std::unexpected(errno_or(EIO));
        return {};
    }

private:
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Close> file_;
};

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string status_error(std::string_view url, int status) {
    return fmt::format("{} → HTTP {}", url_for_display(url), status_text(status));
}

std::string cause_error(std::string_view url, std::string_view cause) {
    return fmt::format("{}: {}", url_for_display(url), cause);
}

// The document fetch: every failure after the status is a network error.
class DocumentSink final : public ResponseSink {
public:
    DocumentSink(std::string_view url, const std::filesystem::path& dest) : url_(url), dest_(dest) {}

    bool head(int status) override {
        if (!is_success(status)) {
            error_ = NetError::network(status_error(url_, status));
            return false;
        }
        if (auto r = file_.open(dest_); !r) {
            error_ = NetError::io(file_failure(FileAction::Write, dest_.string(), r.error()));
            return false;
        }
        return true;
    }
    bool data(std::string_view chunk) override {
        if (auto r = file_.write(chunk); !r) {
            error_ = NetError::io(file_failure(FileAction::Write, dest_.string(), r.error()));
            return false;
        }
        return true;
    }

    std::optional<NetError> error_;
    OutFile file_;

private:
    std::string_view url_;
    const std::filesystem::path& dest_;
};

// libcurl hands on at most 16 KiB at a time whatever buffer it is given:
// the pieces are gathered here, so the file, the digests and the progress
// see pieces of 256 KiB (all but the last). A slow body is handed on at
// least every 100 ms, so its progress still moves.
class StreamSink final : public ResponseSink {
public:
    StreamSink(std::string_view url, int out, const std::atomic<bool>& cancel, const PieceCallback& on_piece)
        : url_(url), out_(out), cancel_(cancel), on_piece_(on_piece) {}

    bool head(int status) override {
        if (!is_success(status)) {
            error_ = NetError::network(status_error(url_, status));
            return false;
        }
        got_body_ = true;
        pending_.reserve(kStreamPiece);
        return !cancelled_now();
    }
    bool data(std::string_view chunk) override {
        if (cancelled_now()) return false;
        const auto now = std::chrono::steady_clock::now();
        if (pending_.empty()) pending_since_ = now;
        while (!chunk.empty()) {
            const std::size_t n = std::min(kStreamPiece - pending_.size(), chunk.size());
            pending_.append(chunk.substr(0, n));
            chunk.remove_prefix(n);
            if (pending_.size() == kStreamPiece) {
                if (!flush()) return false;
                pending_since_ = now;
            }
        }
        if (now - pending_since_ >= kSlowFlush) return flush();
        return true;
    }

    // Writes what is gathered and hands it on; false (with the error kept) when the write fails.
    bool flush() {
        if (pending_.empty()) return true;
        if (auto r = write_all(out_, pending_); !r) {
            error_ = NetError::io(r.error());
            return false;
        }
        on_piece_(pending_);
        pending_.clear();
        return true;
    }

    bool cancelled_now() {
        if (!cancel_.load(std::memory_order_relaxed)) return false;
        error_ = NetError::cancelled();
        return true;
    }

    std::optional<NetError> error_;
    bool got_body_ = false;

private:
    std::string_view url_;
    int out_;
    const std::atomic<bool>& cancel_;
    const PieceCallback& on_piece_;
    std::string pending_;
    std::chrono::steady_clock::time_point pending_since_;  // when the oldest pending byte came
};

}  // namespace

std::expected<void, NetError> fetch_url_to_file(const HttpClient& client, std::string_view url,
                                                const std::filesystem::path& dest, std::uint64_t max_bytes,
                                                const std::atomic<bool>* cancel) {
    DocumentSink sink(url, dest);
    HttpRequest req;
    req.url = std::string(url);
    req.max_body = max_bytes;
    auto r = client.stream(req, sink, StreamOptions{.chunk = kDocumentPiece, .cancel = cancel});
    auto closed = sink.file_.close();
    if (sink.error_) return std::unexpected(std::move(*sink.error_));
    if (!r && r.error().kind == HttpError::Kind::Cancelled) return std::unexpected(NetError::cancelled());
    if (!r) return std::unexpected(NetError::network(cause_error(url, r.error().text)));
    if (!closed) return std::unexpected(NetError::io(file_failure(FileAction::Write, dest.string(), closed.error())));
    return {};
}

std::expected<void, NetError> download_url_to_fd(const HttpClient& client, std::string_view url, int out,
                                                 std::uint64_t max_bytes, const std::atomic<bool>& cancel,
                                                 const PieceCallback& on_piece) {
    StreamSink sink(url, out, cancel, on_piece);
    HttpRequest req;
    req.url = std::string(url);
    req.max_body = max_bytes;
    auto r = client.stream(req, sink, StreamOptions{.chunk = kStreamPiece, .cancel = &cancel});
    // The whole body has arrived; like a read that finds the end, the flag is
    // still looked at first. A body that broke off keeps what came of it.
    if (r && !sink.error_) sink.cancelled_now();
    if (!r && r.error().kind == HttpError::Kind::Cancelled) sink.error_ = NetError::cancelled();
    if (!sink.error_) sink.flush();
    if (sink.error_) return std::unexpected(std::move(*sink.error_));
    if (!r) return std::unexpected(NetError::network(cause_error(url, r.error().text)));
    if (!sink.got_body_) return std::unexpected(NetError::io(OsError::from_message("no response body")));
    return {};
}

}  // namespace orvalis::core

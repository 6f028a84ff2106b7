/*
 * Downloads an installer into a partial file, holds it to a published SHA-256 and moves it into
 * place; separately, runs an installer as a child process and turns its exit status into text.
 * Both operations are meant for a worker thread: they watch `cancel_requested` in the shared
 * InstallProgress and set `finished` on the way out. During a download the sink takes the response
 * head first and the chunks after it, recording why it stopped. The caller reads those records
 * once the stream has ended, and only then commits or drops the file.
 */
#include "windows_setup/installer.hpp"

#include "crypto/digest.hpp"
#include "crypto/digest_stream.hpp"
#include "crypto/hash.hpp"
#include "errors/errors.hpp"
#include "errors/os_error.hpp"
#include "fsutil/fd.hpp"
#include "fsutil/fsutil.hpp"
#include "fsutil/root.hpp"
#include "net/http.hpp"
#include "platform/spawn.hpp"
#include "text/ascii.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

// Also about the longest a cancel waits before a running installer is killed.
constexpr auto kPollInterval = 200ms;

struct NamedCode {
    std::uint32_t code;
    std::string_view reason;
};
// Compared on the full 32-bit value. Several codes share one reason, and a code not listed here
// falls back to the plain exit text.
constexpr NamedCode kNamedCodes[] = {
    {0x80040828u, "рантайм уже установлен, но не найден в реестре"},
    {0x80070005u, "недостаточно прав"},
    {0x8007000Eu, "недостаточно памяти"},
    {0x80070032u, "эта версия Windows не поддерживается"},
    {0x800704C7u, "отменено в запросе прав администратора"},
    {0x80072EE7u, "нет связи с серверами Microsoft"},
    {0x80072EFDu, "нет связи с серверами Microsoft"},
    {0x80072EFEu, "нет связи с серверами Microsoft"},
    {0x80072F78u, "нет связи с серверами Microsoft"},
    {0x80072F8Fu, "нет связи с серверами Microsoft"},
};

// Sets `finished` when the operation ends, on every path.
class FinishGuard {
public:
    explicit FinishGuard(InstallProgress& p) : p_(p) {}
    // Runs after the return value is built but before the caller has stored it, so `finished` does
    // not mean the result can be read; with_worker joins the thread for that.
    ~FinishGuard() { p_.finished.store(true); }
    FinishGuard(const FinishGuard&) = delete;
    FinishGuard& operator=(const FinishGuard&) = delete;

private:
    InstallProgress& p_;
};

// A death by signal follows the shell's convention: SIGKILL, 9, gives 137. Anything else gives 1,
// so only a real exit with 0 counts as success.
int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Creates the partial file once a successful response head has arrived and
// writes the body into it while hashing it; stops before the next chunk once
// the player has cancelled.
class InstallerSink final : public core::ResponseSink {
public:
    InstallerSink(const core::Root& folder, core::RelPath name, InstallProgress& progress)
        : folder_(folder), name_(std::move(name)), progress_(progress) {}
    InstallerSink(const InstallerSink&) = delete;
    InstallerSink& operator=(const InstallerSink&) = delete;

    // The status is stored before it is judged, because the caller builds its message from it. An
    // error response is turned down before any file is made.
    bool head(int status) override {
        status_ = status;
        if (core::is_error_status(status)) return false;
        // A temporary sibling of our own, never a name something else holds.
        auto made = core::TempSibling::create(folder_, name_, 0600);
        if (!made) {
            open_error_ = made.error().code();
            return false;
        }
        part_.emplace(std::move(*made));
        return true;
    }
    // Takes the total from the first Content-Length header only. This changes what the progress
    // shows, not the size limit of the request.
    bool head_with_headers(int status, const std::vector<core::HttpHeader>& headers) override {
        if (!head(status)) return false;
        for (const auto& h : headers) {
            if (!core::ascii_iequals(h.name, "content-length")) continue;
            std::uint64_t n = 0;
            auto [end, ec] = std::from_chars(h.value.data(), h.value.data() + h.value.size(), n);
            // The whole value must be a number: "123abc" stops the parse at "a", and a value above
            // 64 bits sets `ec`. In both cases the earlier total stays.
            if (ec == std::errc() && end == h.value.data() + h.value.size() && !h.value.empty())
                progress_.total.store(n);
            break;
        }
        return true;
    }
    bool data(std::string_view chunk) override {
        if (progress_.cancel_requested.load()) {
            cancelled_ = true;
            return false;
        }
        hash_.update(chunk);
        if (auto written = core::write_all(part_->fd(), chunk); !written) {
            write_error_ = written.error().code();
            return false;
        }
        // Counted after the write, so `done` never runs ahead of what has reached the file.
        progress_.done.fetch_add(chunk.size());
        return true;
    }
    // Makes the complete file executable and moves it into place; 0 or the errno.
    int commit() {
        // No file was made, because no acceptable response head arrived.
        if (!part_) return EIO;
        // Done before the move, so the final name never shows a file that cannot be executed.
        if (::fchmod(part_->fd(), 0700) != 0) return errno;
        auto done = part_->commit();
        return done ? 0 : done.error().code();
    }
    // Removes the partial file, if one was made.
    void drop() {
        if (part_) part_->discard();
    }

    bool opened() const { return status_ != 0 && open_error_ == 0 && !core::is_error_status(status_); }
    int status() const { return status_; }
    bool cancelled() const { return cancelled_; }
    int open_error() const { return open_error_; }
    int write_error() const { return write_error_; }
    // Covers the chunks received so far, so it is meaningful only after the stream has ended, and
    // is to be called once.
    std::string digest() { return hash_.finish_hex(); }

private:
    const core::Root& folder_;
    core::RelPath name_;
    InstallProgress& progress_;
    core::DigestStream hash_{core::DigestStream::Kind::Sha256};
    // Empty until a successful head has arrived, which is why commit() and drop() test it.
    std::optional<core::TempSibling> part_;
    // Stays 0 when no response head arrived at all.
    int status_ = 0;
    bool cancelled_ = false;
    // This and `write_error_` hold the code of the failed file operation, 0 for none.
    int open_error_ = 0;
    int write_error_ = 0;
};

core::HttpLimits download_limits() {
    core::HttpLimits l;
    l.connect = 10s;
    // The whole transfer may take 30 minutes; silence of 60 s ends it earlier.
    l.response = 1800s;
    l.body = 1800s;
    l.read = 60s;
    return l;
}

}  // namespace

// The hex form has eight upper-case digits, so 137 reads 00000089. A code without a name is also
// given as a signed number: 0x80004005 becomes -2147467259.
std::string installer_exit_text(std::uint32_t code) {
    const std::string hex = fmt::format("{:08X}", code);
    for (const auto& n : kNamedCodes) {
        if (n.code == code) return fmt::format(fmt::runtime(kNamedExitFormat), n.reason, hex);
    }
    return fmt::format(fmt::runtime(kExitFormat), static_cast<std::int32_t>(code), hex);
}

// "webview2/setup.exe" gives "setup.exe"; "webview2/" leaves nothing after the slash and gives the
// default name. The result is not checked here, so a caller must do that before using it as a
// path.
std::string installer_file_name(std::string_view url) {
    auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return last.empty() ? std::string(kDefaultInstallerName) : std::string(last);
}

// Replaces the last extension only: "setup.exe" gives "setup.part", "a.b.exe" gives "a.b.part",
// and ".setup" gives ".setup.part".
std::string part_file_name(std::string_view name) {
    auto dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) return std::string(name) + ".part";
    return std::string(name.substr(0, dot)) + ".part";
}

// Polls the child instead of blocking on it, so that a cancel is noticed while the installer runs.
// Success means exit code 0; other codes become text through installer_exit_text.
std::expected<void, core::CoreError> run_webview2_installer(const fs::path& installer,
                                                            const std::shared_ptr<InstallProgress>& progress) {
    FinishGuard finish(*progress);
    // Its own process group, so that a cancel also ends what the installer started.
    platform::ChildSpec run;
    run.program = installer;
    run.args = {"/silent", "/install"};
    run.group = platform::ChildGroup::OwnGroup;
    auto spawned = platform::spawn_child(run);
    if (!spawned)
        return core::failure(fmt::format(fmt::runtime(kStartFailedFormat), installer.string(), spawned.error()));
    const pid_t pid = *spawned;

    for (;;) {
        int status = 0;
        // Gives 0 while the child is still running, which falls through to the cancel test and the
        // sleep.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Saved first, because kill() may overwrite errno.
            const int err = errno;
            ::kill(-pid, SIGKILL);
            return core::failure(core::os_error_text(err));
        }
        // Tested before the cancel flag, so an installer that has already ended is reported by its
        // own code and no signal is sent.
        if (r == pid) {
            const int code = exit_code_of(status);
            if (code == 0) return {};
            return core::failure(installer_exit_text(static_cast<std::uint32_t>(code)));
        }
        // The negative pid in the kill addresses the whole process group, not just the installer.
        if (progress->cancel_requested.load()) {
            ::kill(-pid, SIGKILL);
            // The killed child must still be waited for, or it would stay as a zombie; a signal
            // that interrupts the wait only repeats it.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return core::failure(std::string(kInstallCancelled));
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Returns the path of an executable file whose digest matched, or an error. The published `size`
// serves both as the space to require and as the limit on the body.
std::expected<fs::path, core::CoreError> download_webview2_installer(const std::string& url, const core::Root& folder,
                                                                     const core::RelPath& name, std::string_view sha256,
                                                                     std::uint64_t size,
                                                                     const std::shared_ptr<InstallProgress>& progress) {
    FinishGuard finish(*progress);
    // An installer its disk cannot hold is not fetched at all.
    if (auto room = core::check_free_space(folder.path(), size); !room) return std::unexpected(std::move(room.error()));
    auto client = core::HttpClient::create(download_limits());
    if (!client) return std::unexpected(std::move(client.error()));
    // Not executable until the digest has matched.
    InstallerSink sink(folder, name, *progress);
    core::HttpRequest req;
    req.url = url;
    req.max_body = size;
    core::StreamOptions options;
    options.chunk = kDownloadBuffer;
    // The sink sees a cancel only when a chunk arrives; handing the flag to the client covers the
    // time when the server is silent.
    options.cancel = &progress->cancel_requested;
    auto streamed = client->stream(req, sink, options);

    // Tested first, because a cancel also makes the stream fail and would otherwise be shown as a
    // network error. The last condition catches a cancel that came after the final chunk.
    if (sink.cancelled() || (!streamed && core::http_cancelled(streamed.error())) ||
        progress->cancel_requested.load()) {
        sink.drop();
        return core::failure(std::string(kDownloadCancelled));
    }
    // The sink's own records come before the stream's error: a stream stopped by the sink is then
    // explained by the HTTP status or the file error behind it.
    if (core::is_error_status(sink.status()))
        return core::failure(fmt::format("{}: HTTP {}", core::url_for_display(url), core::status_text(sink.status())));
    if (sink.open_error() != 0) return core::failure(core::os_error_text(sink.open_error()));
    if (sink.write_error() != 0) return core::failure(core::os_error_text(sink.write_error()));
    if (!streamed)
        return core::failure(fmt::format("{}: {}", core::url_for_display(url), core::http_cause(streamed.error())));
    // A published digest that is not 64 hex digits holds no file to anything.
    if (!core::is_sha256_hex(sha256) || !core::digest_matches(sink.digest(), sha256)) {
        sink.drop();
        return core::failure(std::string(kDigestMismatch));
    }
    // Reached only with a matching digest; this is the step that makes the file executable and
    // gives it its final name.
    if (const int err = sink.commit(); err != 0) return core::failure(core::os_error_text(err));
    return folder.at(name);
}

}  // namespace orvalis::app

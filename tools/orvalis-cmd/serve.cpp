/*
 * Reads requests line by line, hands each valid one to the dispatcher and writes replies as they
 * arrive, in whatever order the commands finish. A line becomes either a request or an error text
 * that is answered on the spot. For a valid one the owed count goes up before the dispatch and
 * down when its callback writes the reply; at the end of the input the loop's caller is held until
 * that count is zero.
 */
#include "serve.hpp"

#include "crypto/base64.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "update/install.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace orvalis::tools {
namespace {

// Writes whole reply lines from any thread and counts the replies still owed.
class Replies {
public:
    explicit Replies(std::FILE* out) : out_(out) {}

    void expect() {
        std::scoped_lock lock(mutex_);
        ++owed_;
    }
    void write(const json::Value& id, const app::CommandResult& result, bool owed) {
        json::Record line;
        line.push_back("id", id);
        if (result) {
            line.push_back("ok", *result);
        } else {
            line.push_back("error", json::Value(result.error()));
        }
        std::string text = json::write_compact(json::Value(std::move(line)));
        text += '\n';
        std::scoped_lock lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);
        // Replies to malformed lines pass owed as false, because expect() was not called for them:
        // counting them would take the unsigned owed_ below zero.
        if (owed && --owed_ == 0) settled_.notify_all();
    }
    void wait_settled() {
        std::unique_lock lock(mutex_);
        settled_.wait(lock, [&] { return owed_ == 0; });
    }

private:
    std::FILE* out_;
    std::mutex mutex_;
    std::condition_variable settled_;
    std::size_t owed_ = 0;
};

struct Request {
    json::Value id;
    std::string command;
    app::CallArgs args;
};

std::string bad_request(std::string_view why) { return fmt::format(fmt::runtime(kBadRequest), why); }

std::expected<Request, std::string> read_request(std::string_view line) {
    auto value = json::parse(line);
    if (!value) return std::unexpected(bad_request(value.error().text()));
    // Only the presence of `id` is checked, so {"id":null,"command":"x"} is accepted and its reply
    // carries null.
    if (!value->is_object() || !value->as_object().contains("id"))
        return std::unexpected(bad_request("expected an object with `id` and `command`"));
    json::Object& o = value->as_object();
    const json::Value* command = o.find("command");
    if (command == nullptr || !command->is_string()) return std::unexpected(bad_request("`command` must be a string"));
    Request r{.id = std::move(*o.find("id")), .command = command->as_string(), .args = json::Value(json::Map{})};
    json::Value* args = o.find("args");
    json::Value* bytes = o.find("argsBytes");
    if (args != nullptr && bytes != nullptr)
        return std::unexpected(bad_request("`args` and `argsBytes` exclude each other"));
    if (args != nullptr) r.args = std::move(*args);
    if (bytes != nullptr) {
        // A value that is no string becomes nullopt too, so it gets the same error as undecodable
        // text.
        auto decoded = bytes->is_string() ? core::base64_decode_strict(bytes->as_string()) : std::nullopt;
        if (!decoded) return std::unexpected(bad_request("`argsBytes` must be base64 text"));
        r.args = app::BytesPayload{std::string(decoded->begin(), decoded->end())};
    }
    return r;
}

}  // namespace

int serve(const Headless& headless, std::FILE* in, std::FILE* out) {
    auto replies = std::make_shared<Replies>(out);
    char* buf = nullptr;
    std::size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&buf, &cap, in)) >= 0) {
        // The length comes from getline, so a NUL byte does not cut the line short, and a last
        // line without a newline is still served.
        std::string_view line(buf, static_cast<std::size_t>(n));
        if (line.ends_with('\n')) line.remove_suffix(1);
        auto request = read_request(line);
        if (!request) {
            replies->write(json::Value(), std::unexpected(std::move(request.error())), false);
            continue;
        }
        // Counted before invoke, because a short command replies inside that call.
        replies->expect();
        // The callback keeps its own id and a share of the writer, since a task may reply after
        // the loop has moved on.
        headless.dispatcher->invoke(
            request->command, std::move(request->args),
            [replies, id = std::move(request->id)](app::CommandResult r) { replies->write(id, r, true); });
        // This way out skips wait_settled(), so replies still owed by running tasks are not waited
        // for.
        if (auto code = headless.shell->requested_exit()) {
            std::free(buf);
            core::wait_for_update_swap();  // a task may be replacing the executable
            headless.shell->exit_now(*code);
        }
    }
    std::free(buf);
    replies->wait_settled();
    return 0;
}

}  // namespace orvalis::tools

#include "net/http.hpp"

#include "text/ascii.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace orvalis::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
// Room for a response head in a request's receive buffer (libcurl's own
// default size).
constexpr std::uint64_t kBufferHeadRoom = 16 * 1024;
// The least receive buffer libcurl takes.
constexpr std::uint64_t kLeastBuffer = 1024;

// libcurl's global set-up is not thread-safe: it runs once, when the first
// client is made, which is before any worker thread of that client starts.
// SIGPIPE is ignored for the process because a peer that closes its socket
// must end a transfer with an error, not the program.
bool global_init() {
    static const bool ok = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    return ok;
}

bool has_bad_header_byte(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string_view trim_line_end(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

long to_curl_ms(Millis m) { return static_cast<long>(std::max<Millis::rep>(m.count(), 1)); }

}  // namespace

// One reusable transfer handle: an easy handle inside its own multi handle.
// The multi handle owns the connection cache, so a handle that goes back to
// the pool keeps its open connection for the next request.
struct Handle {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    // Set up for a plain request (a GET without headers or body) by its last
    // request: the next plain one then sets only what differs per request
    // (its URL, its buffer, its state) instead of resetting every option and
    // setting them all again.
    bool plain = false;
    // The header lines of the response being received, kept from request to
    // request so that their text reuses its storage; the first `used` count.
    std::vector<HttpHeader> block;

    Handle() : multi(curl_multi_init()), easy(curl_easy_init()) {}
    ~Handle() {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool ok() const { return multi && easy; }
};

struct HttpClient::Pool {
    HttpLimits limits;
    std::mutex mutex;
    std::vector<std::unique_ptr<Handle>> idle;  // guarded by mutex

    std::unique_ptr<Handle> take() {
        {
            std::scoped_lock lock(mutex);
            if (!idle.empty()) {
                auto h = std::move(idle.back());
                idle.pop_back();
                return h;
            }
        }
        auto h = std::make_unique<Handle>();
        if (!h->ok()) return nullptr;
        return h;
    }
    void give_back(std::unique_ptr<Handle> h) {
        std::scoped_lock lock(mutex);
        idle.push_back(std::move(h));
    }
};

namespace {

// State of one transfer, shared with the libcurl callbacks.
struct Transfer {
    const HttpLimits* limits = nullptr;
    ResponseSink* sink = nullptr;              // streaming
    HttpResponse* whole = nullptr;             // whole-body reading
    std::vector<HttpHeader>* block = nullptr;  // headers of the response being received: the first `used`
    std::size_t used = 0;
    int status = 0;
    bool location = false;
    bool head_done = false;
    bool stopped = false;
    bool too_large = false;
    bool head_too_large = false;
    bool head_request = false;
    std::uint64_t max_body = 0;
    std::uint64_t received = 0;
    std::uint64_t head_bytes = 0;  // of every head and the trailers
    std::uint64_t head_lines = 0;
    std::uint64_t window_bytes = 0;  // body bytes since window_start
    Clock::time_point start;
    Clock::time_point head_at;
    Clock::time_point last_data;
    Clock::time_point window_start;
};

// The head of a response is complete at its blank line. Interim responses
// (1xx) and redirects that libcurl will follow (3xx with a Location) are
// hops; the first other head is the final one.
// A successful reply that states a length above the bound is not read at all.
bool states_too_much(const Transfer& t) {
    if (t.head_request || t.status < 200 || t.status > 299) return false;
    for (std::size_t i = 0; i < t.used; ++i) {
        const HttpHeader& h = (*t.block)[i];
        if (!ascii_iequals(h.name, "content-length")) continue;
        std::uint64_t n = 0;
        for (char c : h.value) {
            if (c < '0' || c > '9') return false;
            if (n > (UINT64_MAX - 9) / 10) return true;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return n > t.max_body;
    }
    return false;
}

bool finish_head(Transfer& t) {
    if (t.status < 200 || (t.status >= 300 && t.status < 400 && t.location)) return true;
    t.head_done = true;
    t.head_at = t.last_data = t.window_start = Clock::now();
    if (states_too_much(t)) {
        t.too_large = true;
        return false;
    }
    // Only the final response's lines are handed on; lines past them that an
    // earlier reply left are dropped.
    t.block->resize(t.used);
    if (t.whole) {
        t.whole->status = t.status;
        t.whole->headers = std::move(*t.block);
        t.block->clear();
        t.used = 0;
        return true;
    }
    if (!t.sink->head_with_headers(t.status, *t.block)) {
        t.stopped = true;
        return false;
    }
    return true;
}

size_t on_header(char* ptr, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * n;
    // Every line counts, hops and trailers alike: a server that never ends
    // its head or its trailers meets the bound, not the memory's end.
    t.head_bytes += len;
    t.head_lines += 1;
    if (t.head_bytes > kHeadByteLimit || t.head_lines > kHeadLineLimit) {
        t.head_too_large = true;
        return 0;
    }
    // Trailers are read past, never kept.
    if (t.head_done) return len;
    std::string_view line = trim_line_end(std::string_view(ptr, len));
    if (line.starts_with("HTTP/")) {
        t.used = 0;
        t.location = false;
        t.status = 0;
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            int code = 0;
            for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
                code = code * 10 + (line[i] - '0');
            t.status = code;
        }
        return len;
    }
    if (line.empty()) return finish_head(t) ? len : 0;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    // libcurl follows no empty Location, so that reply is the final one.
    if (ascii_iequals(name, "location") && !value.empty()) t.location = true;
    if (t.used < t.block->size()) {
        (*t.block)[t.used].name.assign(name);
        (*t.block)[t.used].value.assign(value);
    } else {
        t.block->push_back({std::string(name), std::string(value)});
    }
    ++t.used;
    return len;
}

size_t on_body(char* ptr, size_t size, size_t n, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t len = size * n;
    if (!t.head_done) {
        // libcurl passes on the body only of a reply it does not follow.
        t.location = false;
        if (!finish_head(t)) return 0;
    }
    t.last_data = Clock::now();
    if (len == 0) return 0;
    if (len > t.max_body - t.received) {
        t.too_large = true;
        return 0;
    }
    t.received += len;
    t.window_bytes += len;
    if (t.whole) {
        t.whole->body.append(ptr, len);
        return len;
    }
    if (!t.sink->data(std::string_view(ptr, len))) {
        t.stopped = true;
        return 0;
    }
    return len;
}

using Stage = NetError::Stage;

CoreError error(Stage stage, std::string text) { return CoreError(NetError::network(std::move(text), stage)); }

// The receive buffer of a request: room for its head and its whole body
// when the body's bound is small, else `chunk`. libcurl allocates it at the
// start of every transfer and frees it at the end, so a file of a few KiB
// should not cost a 256 KiB block each time.
// The buffer is never larger than `chunk`, which bounds each piece the sink
// is handed.
long buffer_size(std::uint64_t max_body, std::size_t chunk) {
    const std::uint64_t room = std::min<std::uint64_t>(max_body, chunk) + kBufferHeadRoom;
    return static_cast<long>(
        std::clamp<std::uint64_t>(std::min<std::uint64_t>(room, chunk), kLeastBuffer, CURL_MAX_READ_SIZE));
}

// The options every request of a client has, whatever its shape.
void set_fixed_options(CURL* e, Handle& h, const HttpLimits& limits) {
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h.error);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    if (limits.connect) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, to_curl_ms(*limits.connect));
    if (limits.keepalive) {
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits.keepalive->count()));
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(limits.keepalive->count()));
    }
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
}

std::expected<void, CoreError> configure(Handle& h, const HttpRequest& req, const HttpLimits& limits,
                                         curl_slist*& headers, std::size_t chunk, const std::string& url) {
    CURL* e = h.easy;
    h.error[0] = '\0';
    const bool plain = req.method == "GET" && req.headers.empty() && !req.body;
    // A plain request on a handle set up for one needs no other option: each
    // one a plain request sets is set the same way for every other.
    const bool kept = plain && h.plain;
    h.plain = false;
    if (!kept) {
        curl_easy_reset(e);
        set_fixed_options(e, h, limits);
    }
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer_size(req.max_body, chunk));
    if (kept) {
        h.plain = true;
        return {};
    }
    if (req.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body->data());
    }
    for (const auto& hd : req.headers) {
        if (has_bad_header_byte(hd.name) || has_bad_header_byte(hd.value) || hd.name.find(':') != std::string::npos)
            return std::unexpected(error(Stage::Request, fmt::format("invalid header {}", hd.name)));
        // "Name;" is libcurl's form for a header with an empty value.
        std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
        curl_slist* next = curl_slist_append(headers, line.c_str());
        if (!next) return std::unexpected(error(Stage::Request, "out of memory"));
        headers = next;
    }
    if (req.body && std::none_of(req.headers.begin(), req.headers.end(),
                                 [](const HttpHeader& hd) { return ascii_iequals(hd.name, "content-type"); })) {
        // libcurl would otherwise announce a form.
        headers = curl_slist_append(headers, "Content-Type:");
    }
    if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    h.plain = plain;
    return {};
}

// The time left before one of the limits runs out, or the failure when one
// has (before the head a send failure, after it a body one). A rate window
// that has passed with enough bytes starts the next.
std::expected<Millis, CoreError> time_left(Transfer& t, const HttpLimits& l, Clock::time_point now) {
    Millis left = l.poll;
    const Stage failed = t.head_done ? Stage::Body : Stage::Request;
    auto check = [&](Clock::time_point since, const std::optional<Millis>& limit,
                     std::string_view what) -> std::expected<void, CoreError> {
        if (!limit) return {};
        auto used = std::chrono::duration_cast<Millis>(now - since);
        if (used >= *limit)
            return std::unexpected(
                error(failed, fmt::format("operation timed out: {} within {} ms", what, limit->count())));
        left = std::min(left, *limit - used);
        return {};
    };
    if (auto r = check(t.start, l.total, "request not complete"); !r) return std::unexpected(r.error());
    if (!t.head_done) {
        if (auto r = check(t.start, l.response, "no response"); !r) return std::unexpected(r.error());
    } else {
        if (auto r = check(t.last_data, l.read, "no data"); !r) return std::unexpected(r.error());
        if (auto r = check(t.head_at, l.body, "body not complete"); !r) return std::unexpected(r.error());
        if (l.min_rate && l.min_rate->window.count() > 0) {
            const auto& rate = *l.min_rate;
            if (now - t.window_start >= rate.window) {
                if (t.window_bytes < rate.bytes)
                    return std::unexpected(
                        error(failed, fmt::format("operation too slow: fewer than {} bytes within {} ms", rate.bytes,
                                                  rate.window.count())));
                t.window_start = now;
                t.window_bytes = 0;
            }
            left = std::min(left, std::chrono::duration_cast<Millis>(rate.window - (now - t.window_start)));
        }
    }
    return std::max(left, Millis(1));
}

std::expected<void, CoreError> run(Handle& h, Transfer& t, const HttpLimits& limits, const std::atomic<bool>* cancel) {
    t.start = Clock::now();
    // A flag already set at the start lets the head arrive first (see StreamOptions).
    const bool cancel_before_head = cancel && !cancel->load(std::memory_order_relaxed);
    if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK)
        return std::unexpected(error(Stage::Request, "cannot start the transfer"));
    struct Remove {
        Handle& h;
        ~Remove() { curl_multi_remove_handle(h.multi, h.easy); }
    } remove{h};

    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(h.multi, &running);
        if (mc != CURLM_OK) return std::unexpected(error(Stage::Request, curl_multi_strerror(mc)));
        if (running == 0) break;
        if (cancel && (t.head_done || cancel_before_head) && cancel->load(std::memory_order_relaxed))
            return std::unexpected(CoreError(NetError::cancelled()));
        auto left = time_left(t, limits, Clock::now());
        if (!left) return std::unexpected(std::move(left.error()));
        mc = curl_multi_poll(h.multi, nullptr, 0, static_cast<int>(left->count()), nullptr);
        if (mc != CURLM_OK) return std::unexpected(error(Stage::Request, curl_multi_strerror(mc)));
    }

    CURLcode rc = CURLE_OK;
    int queued = 0;
    while (CURLMsg* m = curl_multi_info_read(h.multi, &queued)) {
        if (m->msg == CURLMSG_DONE) rc = m->data.result;
    }
    if (t.too_large) return std::unexpected(error(Stage::Body, body_limit_text(t.max_body)));
    if (t.head_too_large) return std::unexpected(error(t.head_done ? Stage::Body : Stage::Request, head_limit_text()));
    // libcurl refuses a longer header line than it keeps as out of memory.
    if (rc == CURLE_OUT_OF_MEMORY)
        return std::unexpected(error(t.head_done ? Stage::Body : Stage::Request, head_line_limit_text()));
    if (t.stopped) return std::unexpected(error(Stage::Stopped, "stopped"));
    if (rc != CURLE_OK) {
        std::string text = h.error[0] ? std::string(h.error) : std::string(curl_easy_strerror(rc));
        return std::unexpected(error(t.head_done ? Stage::Body : Stage::Request, std::move(text)));
    }
    if (!t.head_done) {
        // A reply without a blank line after its head (or without a head at all).
        long code = 0;
        curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &code);
        t.status = static_cast<int>(code);
        t.location = false;
        if (!finish_head(t)) return std::unexpected(error(Stage::Stopped, "stopped"));
    }
    return {};
}

std::expected<void, CoreError> perform(HttpClient::Pool& pool, const HttpRequest& req, Transfer& t, std::size_t chunk,
                                       const std::atomic<bool>* cancel) {
    t.max_body = req.max_body;
    t.head_request = req.method == "HEAD";
    auto h = pool.take();
    if (!h) return std::unexpected(error(Stage::Request, "cannot create an HTTP handle"));
    const std::string url = encode_url(req.url);
    curl_slist* headers = nullptr;
    auto result = configure(*h, req, pool.limits, headers, chunk, url);
    t.block = &h->block;
    if (result) {
        curl_easy_setopt(h->easy, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(h->easy, CURLOPT_WRITEDATA, &t);
        result = run(*h, t, pool.limits, cancel);
    }
    // Nothing of this request may stay attached to the pooled handle.
    curl_easy_setopt(h->easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    pool.give_back(std::move(h));
    return result;
}

}  // namespace

std::string body_limit_text(std::uint64_t max_body) {
    return fmt::format("response body larger than {} bytes", max_body);
}

std::string head_limit_text() {
    return fmt::format("response headers larger than {} bytes or {} lines", kHeadByteLimit, kHeadLineLimit);
}

std::string head_line_limit_text() {
    return fmt::format("response header line longer than {} bytes", kHeadLineByteLimit);
}

bool http_cancelled(const CoreError& e) { return e.net() != nullptr && e.net()->is_cancelled(); }

std::optional<NetError::Stage> http_stage(const CoreError& e) {
    return e.net() != nullptr ? e.net()->stage() : std::nullopt;
}

std::string http_cause(const CoreError& e) { return e.net() != nullptr ? e.net()->cause() : e.text(); }

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

std::expected<HttpClient, CoreError> HttpClient::create(const HttpLimits& limits) {
    if (!global_init()) return failure("failed to initialise libcurl");
    auto pool = std::make_shared<Pool>();
    pool->limits = limits;
    // Probe that the library can make a handle at all; it becomes the first pooled one.
    auto first = std::make_unique<Handle>();
    if (!first->ok()) return failure("failed to create a libcurl handle");
    pool->idle.push_back(std::move(first));
    return HttpClient(std::move(pool));
}

HttpClient::HttpClient(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpLimits& HttpClient::limits() const { return pool_->limits; }

std::expected<HttpResponse, CoreError> HttpClient::send(const HttpRequest& request,
                                                        const std::atomic<bool>* cancel) const {
    HttpResponse response;
    Transfer t;
    t.limits = &pool_->limits;
    t.whole = &response;
    auto r = perform(*pool_, request, t, 64 * 1024, cancel);
    if (!r) return std::unexpected(std::move(r.error()));
    return response;
}

std::expected<void, CoreError> HttpClient::stream(const HttpRequest& request, ResponseSink& sink,
                                                  const StreamOptions& options) const {
    Transfer t;
    t.limits = &pool_->limits;
    t.sink = &sink;
    return perform(*pool_, request, t, options.chunk, options.cancel);
}

}  // namespace orvalis::core

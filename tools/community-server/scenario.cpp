/*
 * Turns scenario.json into per-path faults and decides which fault, if any, a request gets. Each
 * public call takes the mutex and then goes through reload_if_changed(), which compares the whole
 * text with the last one accepted. Entries, document and text are replaced together, and only once
 * every fault has been read, so a broken rewrite leaves the previous scenario in force. load()
 * hands the error to its caller, while take() and document() print it and carry on.
 */
#include "scenario.hpp"

#include "json/reader.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

namespace community {

namespace {

std::optional<std::uint64_t> number_at(const orvalis::json::Value& obj, std::string_view key) {
    const auto* v = obj.get(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->to_u64();
}

// Only a fault that is not an object is an error. A key of the wrong type is ignored and its
// default stays: "status":"503" sets no status, so the route itself answers.
std::expected<Fault, std::string> read_fault(std::string_view key, const orvalis::json::Value& v) {
    if (!v.is_object()) return std::unexpected(fmt::format("fault {} is not an object", key));
    Fault f;
    if (auto s = number_at(v, "status")) f.status = static_cast<int>(*s);
    if (auto b = v.string_at("body")) f.body = std::string(*b);
    if (auto l = v.string_at("location")) f.location = std::string(*l);
    if (auto d = number_at(v, "delayMs")) f.delay = std::chrono::milliseconds(*d);
    if (const auto* t = v.get("trickle"); t && t->is_object()) {
        f.trickle_bytes = number_at(*t, "bytes").value_or(1);
        f.trickle_interval = std::chrono::milliseconds(number_at(*t, "intervalMs").value_or(100));
        // Zero means "no trickle" to the code that sends the body, so an explicit 0 becomes 1. An
        // empty "trickle" object gives one byte every 100 ms.
        if (f.trickle_bytes == 0) f.trickle_bytes = 1;
    }
    if (auto c = number_at(v, "cutAfter")) f.cut_after = static_cast<std::size_t>(*c);
    if (const auto* w = v.get("wrongBytes"); w && w->is_bool()) f.wrong_bytes = w->as_bool();
    if (const auto* x = v.get("extra"); x && x->is_object()) {
        f.extra = true;
        f.extra_bytes = number_at(*x, "bytes");
        if (auto fill = x->string_at("fill"); fill && fill->size() == 1) f.extra_fill = fill->front();
        if (const auto* d = x->get("declared"); d && d->is_bool()) f.extra_declared = d->as_bool();
    }
    if (const auto* tr = v.get("trailers"); tr && tr->is_object()) {
        f.trailers = true;
        f.trailer_lines = number_at(*tr, "lines");
    }
    // Two levels of optional: false sets the outer one and leaves the inner one empty, which drops
    // the tag. true is ignored, so the digest tag stays.
    if (const auto* e = v.get("etag")) {
        if (e->is_string()) f.etag = std::optional<std::string>(e->as_string());
        else if (e->is_bool() && !e->as_bool()) f.etag = std::optional<std::string>();
    }
    return f;
}

}  // namespace

std::optional<std::string> Scenario::load() {
    std::scoped_lock lock(mutex_);
    return reload_if_changed();
}

std::optional<std::string> Scenario::reload_if_changed() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) {
        // Forgetting the text as well makes the file load again when it comes back, even with the
        // same content.
        entries_.clear();
        text_.reset();
        document_ = orvalis::json::Map{};
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (text_ && *text_ == text.view()) return std::nullopt;
    auto doc = orvalis::json::parse(text.str());
    if (!doc) return fmt::format("{}: {}", file_.string(), doc.error().text());
    // Built aside, because a bad fault further down returns early and must not leave entries_ half
    // replaced. The new entries start with used at 0.
    std::vector<Entry> entries;
    if (const auto* faults = doc->get("faults"); faults && faults->is_object()) {
        for (const auto& [key, value] : faults->as_object()) {
            auto fault = read_fault(key, value);
            if (!fault) return fmt::format("{}: {}", file_.string(), fault.error());
            Entry e{key, std::move(*fault), std::nullopt, 0};
            if (auto t = number_at(value, "times")) e.times = static_cast<std::size_t>(*t);
            entries.push_back(std::move(e));
        }
    }
    entries_ = std::move(entries);
    document_ = std::move(*doc);
    text_ = std::move(text).str();
    return std::nullopt;
}

orvalis::json::Value Scenario::document() {
    std::scoped_lock lock(mutex_);
    if (auto err = reload_if_changed()) std::cerr << "community-server: " << *err << " (kept the previous scenario)\n";
    return document_;
}

std::optional<Fault> Scenario::take(std::string_view path) {
    std::scoped_lock lock(mutex_);
    if (auto err = reload_if_changed()) std::cerr << "community-server: " << *err << " (kept the previous scenario)\n";
    Entry* best = nullptr;
    for (auto& e : entries_) {
        if (e.key == path) {
            best = &e;
            break;
        }
        if (e.key.ends_with('*') && path.starts_with(std::string_view(e.key).substr(0, e.key.size() - 1)) &&
            (!best || (best->key.ends_with('*') && e.key.size() > best->key.size())))
            best = &e;
    }
    // A used-up entry does not give way to a shorter prefix; the request gets no fault. With
    // "times": 1 the first request raises used to 1 and the second finds 1 >= 1.
    if (!best || (best->times && best->used >= *best->times)) return std::nullopt;
    ++best->used;
    return best->fault;
}

}  // namespace community

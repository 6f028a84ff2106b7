/*
 * Reads typed arguments out of a command's JSON payload and turns the results of core functions
 * into a CommandResult. The getters share two steps: member finds the key, then read_value checks
 * the type. A required getter reports an absent key through missing, an optional one gives an
 * empty value instead. On the way back the reply overloads choose the conversion by result type,
 * and error_reply reduces a CoreError to its text.
 */
#include "commands/command.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

#include <fmt/format.h>

namespace orvalis::app {
namespace {

// Reads one argument value with the JSON reader so that a mismatch is
// described in the reader's own words ("invalid type: string \"x\",
// expected a boolean"), without the position, which means nothing here.
template <class Read>
auto read_value(std::string_view command, std::string_view key, const json::Value& value, Read read)
    -> std::expected<typename std::invoke_result_t<Read, json::Reader&>::value_type, std::string> {
    // The value is written out as JSON and parsed again, which leaves the type rules to the reader
    // alone instead of repeating them here.
    std::string text = json::write_compact(value);
    json::Reader r(text);
    auto got = read(r);
    if (!got) return std::unexpected(fmt::format(fmt::runtime(kInvalidArgs), key, command, got.error().message));
    return std::move(*got);
}

}  // namespace

// A null result covers three cases: no JSON payload, a payload that isn't an object, and an object
// without the key. Otherwise the pointer leads into the payload and is good only while that lives.
const json::Value* CommandArgs::member(std::string_view key) const {
    if (args_ == nullptr || !args_->is_object()) return nullptr;
    return args_->as_object().find(key);
}

std::string CommandArgs::missing(std::string_view key) const {
    std::string_view cause = args_ == nullptr ? kBytesPayload : kMissingKey;
    // Two formats are nested: the cause is filled first, with command then key, and the outcome
    // goes into kInvalidArgs, with key then command. fmt::runtime moves the format check to run
    // time, so the compiler won't notice a placeholder that no longer matches.
    return fmt::format(fmt::runtime(kInvalidArgs), key, command_, fmt::format(fmt::runtime(cause), command_, key));
}

CommandArgs::Arg<std::string> CommandArgs::text(std::string_view key) const {
    const json::Value* v = member(key);
    if (v == nullptr) return std::unexpected(missing(key));
    // An explicit null counts as present here and goes to the reader, unlike in the optional
    // getters, where null and an absent key mean the same.
    return read_value(command_, key, *v, [](json::Reader& r) { return r.string(); });
}

CommandArgs::Arg<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
    const json::Value* v = member(key);
    // A call without a JSON payload ends here too, since member gives null for it, so an optional
    // argument doesn't fail where a required one would.
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    return read_value(command_, key, *v, [](json::Reader& r) { return r.optional([&] { return r.string(); }); });
}

CommandArgs::Arg<std::uint32_t> CommandArgs::u32(std::string_view key) const {
    const json::Value* v = member(key);
    if (v == nullptr) return std::unexpected(missing(key));
    return read_value(command_, key, *v, [](json::Reader& r) { return r.u32(); });
}

CommandArgs::Arg<std::optional<std::uint32_t>> CommandArgs::optional_u32(std::string_view key) const {
    const json::Value* v = member(key);
    if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>{};
    return read_value(command_, key, *v, [](json::Reader& r) { return r.optional([&] { return r.u32(); }); });
}

CommandArgs::Arg<std::optional<bool>> CommandArgs::optional_bool(std::string_view key) const {
    const json::Value* v = member(key);
    if (v == nullptr || v->is_null()) return std::optional<bool>{};
    return read_value(command_, key, *v, [](json::Reader& r) { return r.optional([&] { return r.boolean(); }); });
}

CommandArgs::Arg<std::vector<std::string>> CommandArgs::text_list(std::string_view key) const {
    const json::Value* v = member(key);
    if (v == nullptr) return std::unexpected(missing(key));
    // One element that isn't a string fails the whole argument: ["a", 5] gives an error and not a
    // list with "a" alone. An empty array is valid and gives an empty list.
    return read_value(command_, key, *v, [](json::Reader& r) -> json::Result<std::vector<std::string>> {
        std::vector<std::string> out;
        auto status = r.seq([&]() -> json::Status {
            auto s = r.string();
            if (!s) return std::unexpected(std::move(s.error()));
            out.push_back(std::move(*s));
            return {};
        });
        if (!status) return std::unexpected(std::move(status.error()));
        return out;
    });
}

CommandArgs::Arg<std::map<std::string, bool>> CommandArgs::bool_object(std::string_view key) const {
    const json::Value* v = member(key);
    if (v == nullptr) return std::unexpected(missing(key));
    return read_value(command_, key, *v, [](json::Reader& r) -> json::Result<std::map<std::string, bool>> {
        std::map<std::string, bool> out;
        auto status = r.map([&](std::string k) -> json::Status {
            auto b = r.boolean();
            if (!b) return std::unexpected(std::move(b.error()));
            // Should the reader deliver a key twice, the later value replaces the earlier one.
            out.insert_or_assign(std::move(k), *b);
            return {};
        });
        if (!status) return std::unexpected(std::move(status.error()));
        return out;
    });
}

// Returns the bare unexpected, which converts to CommandResult at the call sites, so they can
// return it directly whatever their success type was.
std::unexpected<std::string> error_reply(const core::CoreError& e) { return std::unexpected(core::error_text(e)); }

CommandResult reply(std::expected<json::Value, core::CoreError> r) {
    if (!r) return error_reply(r.error());
    return std::move(*r);
}

// Success without a value becomes JSON null, so the caller gets an answer either way.
CommandResult reply(std::expected<void, core::CoreError> r) {
    if (!r) return error_reply(r.error());
    return json::Value();
}

CommandResult reply(const std::vector<std::string>& texts) {
    return json::Value(json::Array(texts.begin(), texts.end()));
}

CommandResult reply(std::expected<std::vector<std::string>, core::CoreError> r) {
    if (!r) return error_reply(r.error());
    // Calls the overload for a plain list, not itself: *r is the vector without its error side.
    return reply(*r);
}

}  // namespace orvalis::app

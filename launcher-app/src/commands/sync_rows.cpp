#include "commands/rows.hpp"
#include "index/writer.hpp"
#include "json/reader.hpp"
#include "pipeline/sync.hpp"

namespace orvalis::app {

namespace {

// A value read with its members in the order written, so that writing it
// compactly again gives the same bytes.
json::Result<json::Value> ordered_value(json::Reader& r) {
    const auto next = r.peek();
    if (next == '{') {
        json::Object object;
        auto status = r.map([&](std::string key) -> json::Status {
            auto v = ordered_value(r);
            if (!v) return std::unexpected(std::move(v.error()));
            object.push_back(std::move(key), std::move(*v));
            return {};
        });
        if (!status) return std::unexpected(std::move(status.error()));
        return json::Value(std::move(object));
    }
    if (next == '[') {
        json::Array array;
        auto status = r.seq([&]() -> json::Status {
            auto v = ordered_value(r);
            if (!v) return std::unexpected(std::move(v.error()));
            array.push_back(std::move(*v));
            return {};
        });
        if (!status) return std::unexpected(std::move(status.error()));
        return json::Value(std::move(array));
    }
    return r.value();
}

CommandResult index_reply(const core::ClientIndex& index) {
    const std::string bytes = core::client_index_compact(index);
    json::Reader reader(bytes);
    auto value = ordered_value(reader);
    if (!value) return std::unexpected(value.error().text());
    return std::move(*value);
}

CommandResult sync_body(AppState& state, const std::string& client_id) {
    auto outcome = run_pipeline(state, client_id, core::CheckDepth::Quick);
    if (!outcome) {
        auto failed = error_reply(outcome.error());
        state.events->emit(kStateEvent, StatePayload::with_detail(client_id, states::kError, failed.error()).to_json());
        return failed;
    }
    return index_reply(outcome->index);
}

CommandResult verify_body(AppState& state, const std::string& client_id) {
    auto outcome = run_pipeline(state, client_id, core::CheckDepth::Full);
    if (!outcome) return error_reply(outcome.error());
    json::Object counts;
    counts.set("checked", json::Value(outcome->checked));
    counts.set("repaired", json::Value(outcome->repaired));
    return json::Value(std::move(counts));
}

}  // namespace

std::vector<Command> sync_commands() {
    return {
        {"sync_and_verify", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& id) { return sync_body(*state, id); },
                              a.text("clientId"));
         }},
        {"verify_files_full", CommandKind::Task,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args([state = ctx.state](const std::string& id) { return verify_body(*state, id); },
                              a.text("clientId"));
         }},
        {"cancel_sync", CommandKind::Short,
         [](const CommandContext& ctx, const CommandArgs& a) {
             return with_args(
                 [state = ctx.state](const std::string& id) -> CommandResult {
                     cancel_flag(*state, id)->store(true);
                     return json::Value();
                 },
                 a.text("clientId"));
         }},
    };
}

}  // namespace orvalis::app

/*
 * Fetches latest.json from the download base that the state gives, has core::decide_update weigh
 * it against the running build, and turns the outcome into a JSON reply.
 * check_launcher_update_body runs these steps in order and returns at the first failure, so the
 * executable is hashed only once the document has arrived. A build that cannot be hashed is no
 * failure: it reaches the decision as an empty optional.
 */
#include "selfupdate/update_check.hpp"

#include "crypto/hash.hpp"
#include "regions/requests.hpp"
#include "state/app_state.hpp"
#include "version/version.hpp"

#include <fmt/format.h>

#include <utility>

namespace orvalis::app {

std::string latest_url(const AppState& state) { return dl_base(state) + "/launcher/latest.json"; }

std::expected<std::string, core::CoreError> fetch_latest(const std::string& url, core::Millis limit) {
    auto fail = [](std::string_view cause) {
        // fmt::runtime skips the compile-time check of the format, so kLatestFetchFailed must not
        // ask for more than this one argument: a second placeholder would throw at run time.
        return core::failure(fmt::format(fmt::runtime(kLatestFetchFailed), cause));
    };
    auto reply = http_get(url, core::kLatestBodyLimit, limit);
    if (!reply) return fail(fmt::format("{}: {}", core::url_for_display(url), core::http_cause(reply.error())));
    if (is_error_status(reply->status))
        return fail(fmt::format("{} → HTTP {}", core::url_for_display(url), core::status_text(reply->status)));
    return body_text(*reply);
}

std::optional<core::LocalBuild> local_build(const core::PlatformId& platform, const ExePath& exe) {
    if (!exe) return std::nullopt;
    auto digest = core::sha256_file(*exe);
    if (!digest) return std::nullopt;
    return core::LocalBuild{std::string(platform.os), std::string(platform.arch), std::move(*digest)};
}

json::Value update_check_reply(const core::DecidedUpdate& decided) {
    json::Map decision{{"kind", std::string(core::decision_kind_name(decided.decision.kind))}};
    // An up-to-date reply has a decision of `kind` alone; the document's version still stands
    // under `latest`. `notes` goes in before `version` to keep the keys sorted.
    if (decided.decision.kind != core::UpdateDecision::Kind::UpToDate) {
        decision.set("notes", decided.decision.notes);
        decision.set("version", decided.decision.version);
    }
    return json::Map{{"current", std::string(core::kLauncherVersion)},
                     {"decision", std::move(decision)},
                     {"latest", decided.latest.version}};
}

std::expected<json::Value, core::CoreError> check_launcher_update_body(const AppState& state,
                                                                       const core::PlatformId& platform,
                                                                       const ExePath& exe, core::Millis limit) {
    auto text = fetch_latest(latest_url(state), limit);
    if (!text) return std::unexpected(std::move(text.error()));
    auto decided = core::decide_update(*text, state.index_key, local_build(platform, exe));
    if (!decided) return std::unexpected(std::move(decided.error()));
    return update_check_reply(*decided);
}

}  // namespace orvalis::app

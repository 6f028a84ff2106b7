// Document signing for /dl: with --key, the documents the scenario marks as
// signed are served with a fresh "signature" over their canonical form.
//
// scenario.json may list them as "signed": ["clients/*/index.json", ...]
// (paths under /dl, '*' standing for any characters but '/'); without that
// list the launcher's signed documents are signed: every client index, the
// runtimes index and the release document.

#include "server.hpp"

#include "json/reader.hpp"
#include "testing/signing.hpp"

#include <cstdlib>
#include <iostream>
#include <memory>

namespace community {

namespace {

constexpr std::string_view kDefaultSigned[] = {"clients/*/index.json", "runtimes/index.json", "launcher/latest.json"};

bool glob_match(std::string_view pattern, std::string_view path) {
    if (pattern.empty()) return path.empty();
    if (pattern.front() == '*') {
        for (std::size_t i = 0;; ++i) {
            if (glob_match(pattern.substr(1), path.substr(i))) return true;
            if (i == path.size() || path[i] == '/') return false;
        }
    }
    return !path.empty() && pattern.front() == path.front() && glob_match(pattern.substr(1), path.substr(1));
}

// The scenario's list, read at each request so that a test may change it
// while the server runs; none when the scenario gives no list.
std::optional<std::vector<std::string>> scenario_list(const fs::path& root) {
    auto text = read_whole(root / "scenario.json");
    if (!text) return std::nullopt;
    auto doc = orvalis::json::parse(*text);
    if (!doc) return std::nullopt;
    const auto* list = doc->get("signed");
    if (!list || !list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& v : list->as_array())
        if (v.is_string()) out.push_back(v.as_string());
    return out;
}

bool marked_signed(const fs::path& root, std::string_view rel) {
    if (auto list = scenario_list(root)) {
        for (const auto& p : *list)
            if (glob_match(p, rel)) return true;
        return false;
    }
    for (auto p : kDefaultSigned)
        if (glob_match(p, rel)) return true;
    return false;
}

}  // namespace

void register_signing(RouteTable&, ServerContext& ctx) {
    if (!ctx.key_file) return;
    auto key = orvalis::testing::SigningKey::from_pem_file(*ctx.key_file);
    if (!key) {
        std::cerr << "community-server: --key: " << key.error() << "\n";
        std::exit(2);
    }
    auto shared_key = std::make_shared<orvalis::testing::SigningKey>(std::move(*key));
    const fs::path scenario_root = ctx.root;
    ctx.body_filters.push_back(
        [shared_key, scenario_root](std::string_view rel, std::string& body) -> std::optional<std::string> {
            if (!marked_signed(scenario_root, rel)) return std::nullopt;
            auto signed_body = orvalis::testing::sign_document(body, *shared_key);
            if (!signed_body) return "cannot sign " + std::string(rel) + ": " + signed_body.error();
            body = std::move(*signed_body);
            return std::nullopt;
        });
}

}  // namespace community

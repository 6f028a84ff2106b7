#pragma once

// Release documents ("launcher/latest.json") and what the update check of a
// running 0.3.1 build answers for them: one table for the tests of the check
// in the library and through orvalis-cmd.

#include "testing/signing.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvalis::testing {

// The build's development key (<build>/dev-keys/index-signing.pem).
const SigningKey& dev_signing_key();
// `doc` signed with it; an empty text (and a test failure) when it cannot be.
std::string dev_signed(std::string_view doc);

struct ReleaseDecision {
    std::string name;
    std::string doc;    // unsigned
    std::string reply;  // the check's reply in compact JSON
};

// For a running build whose executable hashes to `running_hash` under the
// platform key `key`; `other_key` names another platform.
std::vector<ReleaseDecision> release_decisions(std::string_view key, std::string_view other_key,
                                               std::string_view running_hash);

struct ReleaseRefusal {
    std::string name;
    std::optional<std::string> body;  // as served; none: no file at all
    std::string error;                // the whole text, or its start when `prefix`
    bool prefix = false;
};

// What the check refuses, against a server whose download base is `dl_base`.
std::vector<ReleaseRefusal> release_refusals(std::string_view dl_base);

}  // namespace orvalis::testing

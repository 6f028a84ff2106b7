#pragma once

// A community server that signs client indexes with the build's development
// key, and an AppState that trusts that key.

#include "build_config.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/hex.hpp"
#include "state/app_state.hpp"
#include "support/manual_clock.hpp"
#include "testing/community_server.hpp"
#include "testing/signing.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace orvalis::app::testing {

inline std::filesystem::path dev_key_path() { return build::kDevPrivateKeyPath; }

inline core::Ed25519PublicKey dev_public_key() {
    return core::decode_public_key(core::hex_decode(build::kIndexPublicKeyHex).value()).value();
}

inline const orvalis::testing::SigningKey& dev_signing_key() {
    static const auto key = orvalis::testing::SigningKey::from_pem_file(dev_key_path()).value();
    return key;
}

// A small valid index for `id`, unsigned (the server signs it).
inline std::string minimal_index(std::string_view id, std::string_view generated_at = "2026-01-01T00:00:00Z") {
    return fmt::format(
        R"({{"formatVersion":1,"clientId":"{}","generatedAt":"{}","profile":{{"name":"Клиент {}",)"
        R"("access":{{"visible":true}},"runtime":"java-17","jvm":{{"memory":{{"defaultMb":2048,"minMb":1024,"maxMb":4096}}}}}},)"
        R"("files":[{{"path":"mods/a.jar","sha256":"00","size":1}}]}})",
        id, generated_at, id);
}

inline std::shared_ptr<AppState> dev_key_state(const std::filesystem::path& data_dir, std::string base_url,
                                               MonotonicClock clock = {}) {
    AppStateInit init;
    init.data_dir = data_dir;
    init.base_url = std::move(base_url);
    init.index_key = dev_public_key();
    init.monotonic_clock = std::move(clock);
    return std::make_shared<AppState>(std::move(init));
}

inline orvalis::testing::CommunityServer::Options with_dev_key() {
    orvalis::testing::CommunityServer::Options o;
    o.key = dev_key_path();
    return o;
}

}  // namespace orvalis::app::testing

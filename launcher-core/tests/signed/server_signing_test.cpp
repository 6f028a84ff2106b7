/*
 * Checks which JSON files the test server signs when it serves them. Each test lays out files
 * under dl, starts a server on the directory, fetches over loopback HTTP and either verifies the
 * body with the public key of the build or compares it with the bytes on disk.
 */
#include "signed/signed.hpp"

#include "build_config.hpp"
#include "crypto/hex.hpp"
#include "json/reader.hpp"
#include "testing/community_server.hpp"
#include "testing/temp_dir.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

namespace orvalis::core {
namespace {

// A failed connection and any status but 200 both give an empty string, which then fails the check
// or comparison in the test.
std::string get(const testing::CommunityServer& server, const std::string& path) {
    httplib::Client client("127.0.0.1", server.port());
    auto res = client.Get(path);
    if (!res || res->status != 200) return {};
    return res->body;
}

testing::CommunityServer::Options with_dev_key() {
    testing::CommunityServer::Options options;
    options.key = std::filesystem::path(build::kDevPrivateKeyPath);
    return options;
}

// The order of the conditions matters: key and document are dereferenced only after both are known
// to be present.
bool verifies(const std::string& body) {
    auto key = decode_public_key(hex_decode(build::kIndexPublicKeyHex).value());
    auto doc = json::parse(body);
    return key && doc && verify_signed_json(*doc, *key).has_value();
}

class ServerSigning : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp at once and the test body does not run, so no test meets a missing
        // key or missing files.
        if (std::string_view(build::kDevPrivateKeyPath).empty()) GTEST_SKIP() << "release build: no development key";
        testing::write_file(dir_ / "dl/clients/a/index.json", R"({"formatVersion": 1, "clientId": "a"})");
        testing::write_file(dir_ / "dl/notes.json", R"({"b": [1, 2]})");
    }
    testing::TempDir dir_;
};

TEST_F(ServerSigning, SignsClientIndexesWithTheDevelopmentKey) {
    testing::CommunityServer server(dir_.path(), with_dev_key());
    ASSERT_TRUE(server.running()) << server.error();
    const std::string index = get(server, "/dl/clients/a/index.json");
    EXPECT_TRUE(verifies(index)) << index;
    // With no scenario, notes.json is outside the signed set and must arrive byte for byte, with
    // its spacing kept.
    const std::string notes = get(server, "/dl/notes.json");
    EXPECT_EQ(notes, R"({"b": [1, 2]})");
}

// The scenario's list replaces the default choice: "*.json" takes in dl/notes.json but not the
// deeper client index, which now arrives unsigned.
TEST_F(ServerSigning, ScenarioListDecidesWhatIsSigned) {
    testing::write_scenario(dir_.path(), R"({"signed": ["*.json"]})");
    testing::CommunityServer server(dir_.path(), with_dev_key());
    ASSERT_TRUE(server.running()) << server.error();
    EXPECT_TRUE(verifies(get(server, "/dl/notes.json")));
    EXPECT_EQ(get(server, "/dl/clients/a/index.json"), R"({"formatVersion": 1, "clientId": "a"})");
}

TEST_F(ServerSigning, WithoutKeyNothingIsSigned) {
    testing::CommunityServer server(dir_.path());
    ASSERT_TRUE(server.running()) << server.error();
    EXPECT_EQ(get(server, "/dl/clients/a/index.json"), R"({"formatVersion": 1, "clientId": "a"})");
}

}  // namespace
}  // namespace orvalis::core

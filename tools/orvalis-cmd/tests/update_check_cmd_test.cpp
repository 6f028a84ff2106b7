// `orvalis-cmd check_launcher_update` as a real process against a loopback
// community server that serves release documents signed here, with the
// build's development key, by an independent signer.

#include "cmd_process.hpp"
#include "crypto/hash.hpp"
#include "testing/community_server.hpp"
#include "testing/signing.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvalis::test {
namespace {

namespace fs = std::filesystem;
using orvalis::testing::write_file;

const fs::path kCmd = ORVALIS_BINARY_DIR "/bin/orvalis-cmd";

const orvalis::testing::SigningKey& dev_key() {
    static const auto key =
        orvalis::testing::SigningKey::from_pem_file(ORVALIS_BINARY_DIR "/dev-keys/index-signing.pem").value();
    return key;
}
const orvalis::testing::SigningKey& stranger_key() {
    static const auto key = orvalis::testing::SigningKey::from_seed(std::vector<std::uint8_t>(32, 7)).value();
    return key;
}

std::string signed_by(const orvalis::testing::SigningKey& key, std::string_view text) {
    auto out = orvalis::testing::sign_document(text, key);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or("");
}
std::string sign(std::string_view text) { return signed_by(dev_key(), text); }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class CheckCommand : public ::testing::Test {
protected:
    orvalis::testing::TempDir root, data, home;
    std::unique_ptr<orvalis::testing::CommunityServer> server;
    std::string own_hash;

    void SetUp() override {
        // Served as written: every document here is signed by the test.
        orvalis::testing::write_scenario(root.path(), R"({"signed":[]})");
        server = std::make_unique<orvalis::testing::CommunityServer>(root.path());
        ASSERT_TRUE(server->running()) << server->error();
        own_hash = core::sha256_file(kCmd).value();
    }
    void TearDown() override { server->stop(); }

    void serve(std::string_view text) { write_file(root / "dl/launcher/latest.json", text); }

    CmdResult check() {
        return run_cmd(kCmd, {"check_launcher_update"},
                       {{"TARVEX_DATA_DIR", data.path().string()},
                        {"TARVEX_BASE_URL", server->base_url()},
                        {"HOME", home.path().string()},
                        {"LANG", "C"}});
    }
    std::string linux_entry(std::string_view binary) const {
        return fmt::format(R"({{"linux-x64":{{"url":"launcher/app.zip","sha256":"{}","size":5,"binarySha256":{}}}}})",
                           own_hash, binary);
    }
};

TEST_F(CheckCommand, AnswersTheDecisionForTheRunningExecutable) {
    std::string changed = own_hash;
    changed[5] = changed[5] == '0' ? '1' : '0';
    const std::string up_031 = R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1"})";
    const std::string rebuild =
        R"({"current":"0.3.1","decision":{"kind":"available","notes":"","version":"0.3.1"},"latest":"0.3.1"})";
    struct Case {
        std::string name;
        std::string doc;
        std::string reply;
    };
    const std::vector<Case> cases{
        {"older", R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})",
         R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.0"})"},
        {"beta_for_windows_only",
         R"({"version":"0.3.2-beta","minVersion":"0.1.0","notes":"a;b\nc","platforms":{"windows-x64":{"url":"w.zip","sha256":"00","size":1}}})",
         R"({"current":"0.3.1","decision":{"kind":"available","notes":"a;b\nc","version":"0.3.2-beta"},"latest":"0.3.2-beta"})"},
        {"required", R"({"version":"0.3.0","minVersion":"0.4.0","platforms":{}})",
         R"({"current":"0.3.1","decision":{"kind":"required","notes":"","version":"0.3.0"},"latest":"0.3.0"})"},
        {"same_hash_upper_case",
         fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{}}})",
                     linux_entry("\"" + upper(own_hash) + "\"")),
         up_031},
        {"one_character_changed",
         fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{}}})", linux_entry("\"" + changed + "\"")),
         rebuild},
        {"one_character_changed_array_form",
         fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{{"linux-x64":["a.zip","{}",5,"{}"]}}}})",
                     own_hash, changed),
         rebuild},
        {"three_element_form",
         fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{{"linux-x64":["a.zip","{}",5]}}}})",
                     own_hash),
         up_031},
        {"null_binary_hash",
         fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{}}})", linux_entry("null")), up_031},
        {"differing_hash_under_windows_only",
         fmt::format(R"({{"version":"0.3.1","minVersion":"0.1.0","platforms":{{"windows-x64":["a.zip","{}",5,"{}"]}}}})",
                     own_hash, changed),
         up_031},
        {"longer_version_text",
         fmt::format(R"({{"version":"0.3.1.0","minVersion":"0.1.0","platforms":{}}})", linux_entry("\"" + changed + "\"")),
         R"({"current":"0.3.1","decision":{"kind":"upToDate"},"latest":"0.3.1.0"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(sign(c.doc));
        auto r = check();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.reply + "\n");
    }
}

TEST_F(CheckCommand, RejectionsPrintTheirTextAndExitWithOne) {
    const std::string ok = R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{}})";
    std::string edited = sign(ok);
    edited.replace(edited.find("0.3.0"), 5, "0.3.7");
    const std::string sig = "подпись latest.json не прошла";
    const std::string schema = "latest.json не по схеме: ";
    struct Case {
        std::string name;
        std::string body;  // "-" for no file at all
        std::string expected;
        bool prefix;
    };
    const std::vector<Case> cases{
        {"unsigned", ok, sig, false},
        {"another_key", signed_by(stranger_key(), ok), sig, false},
        {"edited_after_signing", edited, sig, false},
        {"missing_min_version", sign(R"({"version":"0.3.0","platforms":{}})"), schema + "missing field `minVersion`", true},
        {"version_twice", sign(R"({"version":"0.3.0","version":"0.3.0","minVersion":"0.1.0","platforms":{}})"),
         schema + "duplicate field `version`", true},
        {"two_element_artifact", sign(R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{"linux-x64":["u","s"]}})"),
         schema + "invalid length 2, expected struct LauncherArtifact with 4 elements", true},
        {"negative_size",
         sign(R"({"version":"0.3.0","minVersion":"0.1.0","platforms":{"linux-x64":{"url":"u","sha256":"s","size":-1}}})"),
         schema, true},
        {"empty_body", "", schema, true},
        {"hello", "hello", schema, true},
        {"no_file", "-", fmt::format("latest.json: {}/launcher/latest.json → HTTP 404 Not Found", server->dl_base()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(root / "dl/launcher/latest.json", ec);
        if (c.body != "-") serve(c.body);
        auto r = check();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        if (c.prefix)
            EXPECT_TRUE(r.err.starts_with(c.expected)) << r.err;
        else
            EXPECT_EQ(r.err, c.expected + "\n");
    }
}

}  // namespace
}  // namespace orvalis::test

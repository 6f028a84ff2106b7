// get_features and set_features through the command table, with the signed-in
// player's permissions: the loopback community server signs the index with
// the development key and lets the accounts of the sign-in scenario in.

#include "auth/auth_fixture.hpp"
#include "features/options.hpp"
#include "features/permissions.hpp"
#include "fsutil/instance_layout.hpp"
#include "support/index_server.hpp"
#include "testing/ed25519_craft.hpp"

namespace orvalis::app::test {
namespace {

using orvalis::testing::read_file_text;

// p needs "play" (alice has it), q needs "q" (nobody has it).
std::string index_with_permissions() {
    std::string doc = testing::minimal_index("alpha");
    // This text must occur in the minimal index: if it did not, find() would return npos and
    // replace() would throw.
    const std::string profile_end = R"("maxMb":4096}}})";
    // The new text closes the profile with one brace fewer, adds "features" beside it at the top
    // level, and then closes the document.
    doc.replace(doc.find(profile_end), profile_end.size(),
                R"("maxMb":4096}},"features":[)"
                R"({"id":"p","name":"P","access":{"visible":true,"permission":"play"}},)"
                R"({"id":"q","name":"Q","access":{"visible":true,"permission":"q"}}]})");
    return doc;
}

// Adds an index with two locked features to the sign-in fixture, and can rebuild the state without
// restarting the server.
class FeatureRows : public SignIn {
protected:
    // The order matters: the scenario and the index are on disk before the server starts, and the
    // state comes last because it needs the server's address.
    void SetUp() override {
        orvalis::testing::write_scenario(dir.path(), scenario_with());
        orvalis::testing::write_file(dir.path() / "dl/clients/alpha/index.json", index_with_permissions());
        server = std::make_unique<orvalis::testing::CommunityServer>(dir.path(), testing::with_dev_key());
        ASSERT_TRUE(server->running()) << server->error();
        make_app_state();
    }
    // A new state starts without a fetched index but keeps the same data folder, opener and
    // credential store.
    void make_app_state() {
        AppStateInit init;
        init.data_dir = data.path();
        init.base_url = server->base_url();
        init.index_key = testing::dev_public_key();
        init.opener = opener;
        init.credentials = keys;
        state = std::make_shared<AppState>(std::move(init));
    }

    // Gives the lock reason as JSON text, so "null" means unlocked. "absent" and "error: " keep a
    // missing feature and a failed call from looking like that.
    std::string locked_of(std::string_view id) {
        auto view = call("get_features", json::Map{{"clientId", "alpha"}});
        if (!view) return "error: " + view.error();
        for (const auto& f : view->get("features")->as_array())
            if (f.string_at("id") == id) return json::write_compact(*f.get("lockedReason"));
        return "absent";
    }
};

// Permissions follow the session: empty before signing in, "play" for alice, and empty again after
// signing out.
TEST_F(FeatureRows, UserPermissionsAreTheSignedInUsersAndEmptyWithoutOne) {
    EXPECT_TRUE(user_permissions(*state).empty());
    ASSERT_TRUE(sign_in("alice"));
    EXPECT_EQ(user_permissions(*state), core::PermissionSet{"play"});
    ASSERT_TRUE(call("auth_logout"));
    EXPECT_TRUE(user_permissions(*state).empty());
}

// The same feature changes from locked to open within one state, so the lock is worked out for the
// current player on each call. q stays locked because alice lacks that permission.
TEST_F(FeatureRows, GetFeaturesLocksByTheCurrentPlayersPermissions) {
    EXPECT_EQ(locked_of("p"), R"("доступно с правом play")");
    ASSERT_TRUE(sign_in("alice"));
    EXPECT_EQ(locked_of("p"), "null");
    EXPECT_EQ(locked_of("q"), R"("доступно с правом q")");
}

TEST_F(FeatureRows, SetFeaturesChecksPermissionsAndSavesOnlyWhatIsAllowed) {
    const json::Value on_p = json::Map{{"clientId", "alpha"}, {"changes", json::Map{{"p", true}}}};
    EXPECT_EQ(compact(call("set_features", on_p)), "error: нет права play для фичи p");
    // The refusal comes before any write, so there is no options file yet.
    EXPECT_FALSE(fs::exists(core::instance_options_path(data.path(), "alpha")));

    ASSERT_TRUE(sign_in("alice"));
    auto saved = call("set_features", on_p);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file_text(core::instance_options_path(data.path(), "alpha")),
              "{\n  \"features\": {\n    \"p\": true\n  }\n}");
    EXPECT_EQ(compact(call("set_features", json::Map{{"clientId", "alpha"}, {"changes", json::Map{{"q", true}}}})),
              "error: нет права q для фичи q");
    // The refused change to q leaves the file exactly as the allowed change to p wrote it.
    EXPECT_EQ(read_file_text(core::instance_options_path(data.path(), "alpha")),
              "{\n  \"features\": {\n    \"p\": true\n  }\n}");
}

TEST_F(FeatureRows, ArgumentsOfTheWrongShapeGetTheCommandLayersText) {
    // In turn: a number where a boolean belongs, no changes, and no clientId.
    for (const json::Value& args :
         {json::Value(json::Map{{"clientId", "alpha"}, {"changes", json::Map{{"p", 1}}}}),
          json::Value(json::Map{{"clientId", "alpha"}}), json::Value(json::Map{{"changes", json::Map{}}})}) {
        auto r = call("set_features", args);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("invalid args `")) << r.error();
    }
    // This id is a proper string, so it passes argument reading and is refused by the check of its
    // characters, with a different text.
    EXPECT_EQ(compact(call("get_features", json::Map{{"clientId", "a b"}})),
              R"(error: недопустимый id клиента: "a b" (разрешены A-Za-z0-9_-))");
}

// The signature rules of the index, seen from outside: documents signed with a
// chosen R are served as they are (the server signs nothing itself here).
class SignatureRules : public FeatureRows {
protected:
    // Signs the same index with the development key but a chosen R, then puts it where the server
    // reads it. Apart from the signature the documents are alike, so a different reply comes from
    // how the signature is judged.
    void serve_signed_with(orvalis::testing::CraftedR r) {
        auto signed_doc = orvalis::testing::sign_document_with(
            index_with_permissions(), orvalis::testing::crafted_signer(testing::dev_signing_key(), r));
        ASSERT_TRUE(signed_doc) << signed_doc.error();
        orvalis::testing::write_file(dir.path() / "dl/clients/alpha/index.json", *signed_doc);
    }
    std::string features_reply() { return compact(call("get_features", json::Map{{"clientId", "alpha"}})); }
    // The reply when the index is refused and no manifest is installed to fall back on; it names
    // the path that was looked for.
    std::string no_manifest() const {
        return fmt::format("error: нет manifest.json — сначала sync_and_verify ({})",
                           (data.path() / "instances" / "alpha" / "manifest.json").string());
    }
};

TEST_F(SignatureRules, AnIdentityROnThePlainEquationIsUsedOtherSmallOrderFormsAreRefused) {
    scenario(scenario_with(R"(,"signed":[])"));
    using orvalis::testing::CraftedR;
    struct Case {
        CraftedR r;
        bool used;
    };
    // Of the five forms, the canonical identity and the ordinary chosen nonce are accepted. The
    // same identity in a non-canonical encoding is refused, as are the order-eight and mixed-order
    // points.
    for (const auto& [r, used] :
         {Case{CraftedR::Identity, true}, Case{CraftedR::IdentityNonCanonical, false},
          Case{CraftedR::OrderEight, false}, Case{CraftedR::MixedOrder, false}, Case{CraftedR::ChosenNonce, true}}) {
        serve_signed_with(r);
        // A fresh state each time: the index is kept a minute once fetched.
        make_app_state();
        const std::string reply = features_reply();
        if (used)
            EXPECT_TRUE(reply.starts_with(R"({"groups":[],"features":[{"id":"p")")) << static_cast<int>(r) << reply;
        else EXPECT_EQ(reply, no_manifest()) << static_cast<int>(r);
    }
}

// The index answers 404, so the command falls back on the installed manifest, and a manifest that
// cannot be read gives its parse error rather than the "no manifest" text.
TEST_F(SignatureRules, AnUnusableInstalledManifestAnswersWithItsReadersText) {
    scenario(scenario_with(R"(,"faults":{"/dl/clients/alpha/index.json":{"status":404}})"));
    const fs::path manifest = data.path() / "instances" / "alpha" / "manifest.json";
    std::string doc = index_with_permissions();
    const std::string profile = R"("profile":{)";
    // Puts a null "game" first in the profile, where the reader expects the name of a variant.
    doc.insert(doc.find(profile) + profile.size(), R"("game":null,)");
    orvalis::testing::write_file(manifest, doc);
    EXPECT_TRUE(features_reply().starts_with("error: invalid type: null, expected variant identifier at line "))
        << features_reply();
    const auto plain = json::parse(index_with_permissions());
    ASSERT_TRUE(plain);
    // Writes the manifest as an array instead of an object. It has four elements where the reader
    // wants eight, and the error gives both numbers.
    orvalis::testing::write_file(
        manifest, R"([1,"alpha","2026-01-01T00:00:00Z",)" + json::write_compact(*plain->get("profile")) + "]");
    EXPECT_TRUE(
        features_reply().starts_with("error: invalid length 4, expected struct ClientIndex with 8 elements at line "))
        << features_reply();
}

}  // namespace
}  // namespace orvalis::app::test

/*
 * Checks how named arguments are read out of a call's JSON and how a command body's result becomes
 * a reply. A table of cases sends the key `k` through the reader of its kind and compares only the
 * error text, while a separate test checks the values read. The with_args tests cover the step
 * between reading and running: reader results go in, and either an error or a callable holding the
 * values comes out. The last test covers the far end, where a core error is turned into the text
 * of the reply. Tests share no state, so their order does not matter.
 */
#include "commands/command.hpp"

#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvalis::app {
namespace {

// value() throws when the text does not parse, so a broken literal in a test fails at once instead
// of passing as some other argument.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Reduces a reader's result to its error, so that readers with different value types fit one
// table. Success gets a marker of its own, which keeps it apart from a failure with an empty text.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r.has_value() ? std::string("<no error>") : r.error();
}

// args is JSON text, kind selects the reader in read_arg, and error holds only the cause, without
// the prefix shared by the refusals.
struct ArgCase {
    std::string args;
    std::string kind;
    std::string error;  // empty: accepted
};

// An unlisted kind gives a text that neither form of expectation can equal, so a misspelt kind in
// a case fails the test.
std::string read_arg(const CommandArgs& a, const std::string& kind) {
    if (kind == "text") return error_of(a.text("k"));
    if (kind == "optional_text") return error_of(a.optional_text("k"));
    if (kind == "u32") return error_of(a.u32("k"));
    if (kind == "optional_u32") return error_of(a.optional_u32("k"));
    if (kind == "optional_bool") return error_of(a.optional_bool("k"));
    if (kind == "text_list") return error_of(a.text_list("k"));
    if (kind == "bool_object") return error_of(a.bool_object("k"));
    return "unknown kind";
}

class ArgumentRules : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentRules, RefuseWithTheDispatcherTexts) {
    json::Value args = parse(GetParam().args);
    CommandArgs a("cmd", args);
    // With `{"k":5}` read as text, the full expectation is "invalid args `k` for command `cmd`:
    // invalid type: integer `5`, expected a string".
    std::string expected =
        GetParam().error.empty() ? "<no error>" : "invalid args `k` for command `cmd`: " + GetParam().error;
    EXPECT_EQ(read_arg(a, GetParam().kind), expected);
}

// Expected for an empty object, for `K` in place of `k` (keys are case-sensitive), and for
// arguments that are not an object, such as `[]` or `"k"`.
const std::string kMissing = "command cmd missing required key k";

// The u32 rows sit on both sides of the limit: 4294967295 is accepted and 4294967296 is an invalid
// value, as is -1, whereas 4096.5 is an invalid type. For optional_u32 a missing key, a null and a
// non-object all pass, but a wrong type is still refused. Errors inside lists and maps name the
// offending element, so `["a",1]` reports integer `1`.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentRules,
    ::testing::Values(ArgCase{R"({"k":"x"})", "text", ""}, ArgCase{R"({})", "text", kMissing},
                      ArgCase{R"({"K":"x"})", "text", kMissing},
                      ArgCase{R"({"k":null})", "text", "invalid type: null, expected a string"},
                      ArgCase{R"({"k":5})", "text", "invalid type: integer `5`, expected a string"},
                      ArgCase{R"([])", "text", kMissing}, ArgCase{R"("k")", "u32", kMissing},
                      ArgCase{R"({"k":4096})", "u32", ""}, ArgCase{R"({"k":4294967295})", "u32", ""},
                      ArgCase{R"({"k":-1})", "u32", "invalid value: integer `-1`, expected u32"},
                      ArgCase{R"({"k":4096.5})", "u32", "invalid type: floating point `4096.5`, expected u32"},
                      ArgCase{R"({"k":4294967296})", "u32", "invalid value: integer `4294967296`, expected u32"},
                      ArgCase{R"({"k":"1"})", "u32", "invalid type: string \"1\", expected u32"},
                      ArgCase{R"({})", "optional_u32", ""}, ArgCase{R"({"k":null})", "optional_u32", ""},
                      ArgCase{R"([1])", "optional_u32", ""},
                      ArgCase{R"({"k":true})", "optional_u32", "invalid type: boolean `true`, expected u32"},
                      ArgCase{R"({"k":null})", "optional_text", ""},
                      ArgCase{R"({"k":[]})", "optional_text", "invalid type: sequence, expected a string"},
                      ArgCase{R"({"k":false})", "optional_bool", ""}, ArgCase{R"({})", "optional_bool", ""},
                      ArgCase{R"({"k":"x"})", "optional_bool", "invalid type: string \"x\", expected a boolean"},
                      ArgCase{R"({"k":["a","b"]})", "text_list", ""}, ArgCase{R"({})", "text_list", kMissing},
                      ArgCase{R"({"k":["a",1]})", "text_list", "invalid type: integer `1`, expected a string"},
                      ArgCase{R"({"k":{"a":true}})", "bool_object", ""},
                      ArgCase{R"({"k":{"a":1}})", "bool_object", "invalid type: integer `1`, expected a boolean"},
                      ArgCase{R"({"k":[]})", "bool_object", "invalid type: sequence, expected a map"}));

// Reading does not use a value up: `n` gives 7 through both the required and the optional reader.
// A null is a successful read of an empty optional, not an error.
TEST(ArgumentValues, AreReadAsGiven) {
    json::Value args = parse(R"({"s":"Россия \"q\"","n":7,"b":true,"l":["x","y"],"o":{"a":true,"b":false},"z":null})");
    CommandArgs a("cmd", args);
    EXPECT_EQ(a.text("s").value(), "Россия \"q\"");
    EXPECT_EQ(a.u32("n").value(), 7u);
    EXPECT_EQ(a.optional_u32("n").value(), 7u);
    EXPECT_EQ(a.optional_bool("b").value(), true);
    EXPECT_EQ(a.optional_bool("z").value(), std::nullopt);
    EXPECT_EQ(a.text_list("l").value(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(a.bool_object("o").value(), (std::map<std::string, bool>{{"a", true}, {"b", false}}));
}

// Both arguments are wrong here. Both readers have finished before with_args is entered, so the
// error reported depends on the position of the results in the call, not on which was read first.
TEST(WithArgs, FirstFailingArgumentInOrderWinsAndNothingRuns) {
    json::Value args = parse(R"({"a":1,"b":"x"})");
    CommandArgs a("cmd", args);
    int runs = 0;
    auto work = with_args(
        [&](const std::string&, std::uint32_t) -> CommandResult {
            ++runs;
            return json::Value();
        },
        a.text("a"), a.u32("b"));
    ASSERT_FALSE(work.has_value());
    EXPECT_EQ(work.error(), "invalid args `a` for command `cmd`: invalid type: integer `1`, expected a string");
    EXPECT_EQ(runs, 0);
}

TEST(WithArgs, WorkRunsWithTheValuesOnlyWhenCalled) {
    json::Value args = parse(R"({"a":"x","b":2})");
    CommandArgs a("cmd", args);
    int runs = 0;
    auto work = with_args(
        [&](const std::string& s, std::uint32_t n) -> CommandResult {
            ++runs;
            return json::Value(s + std::to_string(n));
        },
        a.text("a"), a.u32("b"));
    ASSERT_TRUE(work.has_value());
    EXPECT_EQ(runs, 0);
    // The values were stored when the callable was made; running it joins "x" and 2 into "x2".
    EXPECT_EQ((*work)().value(), json::Value("x2"));
    EXPECT_EQ(runs, 1);
}

// A body's failure reaches the page as its error text, whatever its kind and
// whatever the reply's shape; a success without a value answers null.
TEST(BodyReplies, AFailureAnswersTheTextOfItsKind) {
    struct Case {
        core::CoreError error;
        std::string text;
    };
    // A plain message passes through unchanged, while network and OS errors gain the prefixes
    // "сеть: " and "io: ".
    const Case cases[] = {
        {core::CoreError::message("нет региона zz"), "нет региона zz"},
        {core::CoreError(core::NetError::network("http://127.0.0.1:1/x → HTTP 404 Not Found")),
         "сеть: http://127.0.0.1:1/x → HTTP 404 Not Found"},
        {core::CoreError(core::OsError::from_errno(EIO)), "io: Input/output error (os error 5)"},
    };
    for (const auto& c : cases) {
        // Three success types are tried because the shape of a successful reply must not influence
        // the text of a failed one.
        EXPECT_EQ(error_of(reply(std::expected<json::Value, core::CoreError>(std::unexpected(c.error)))), c.text);
        EXPECT_EQ(error_of(reply(std::expected<void, core::CoreError>(std::unexpected(c.error)))), c.text);
        EXPECT_EQ(error_of(reply(std::expected<std::vector<std::string>, core::CoreError>(std::unexpected(c.error)))),
                  c.text);
        EXPECT_EQ(error_reply(c.error).error(), c.text);
    }
    EXPECT_TRUE(reply(std::expected<void, core::CoreError>()).value().is_null());
    // The failure must be of the Message kind, which is why its text comes out without a prefix.
    const auto failed = core::failure("отменено");
    EXPECT_TRUE(std::holds_alternative<core::CoreError::Message>(failed.error().kind));
    EXPECT_EQ(core::error_text(failed.error()), "отменено");
}

}  // namespace
}  // namespace orvalis::app

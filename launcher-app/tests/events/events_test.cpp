/*
 * Pins the JSON that the launcher's events carry, byte for byte, and the names they are sent
 * under. Each case builds a payload, writes it compactly and compares the whole text, so a
 * renamed, added or reordered key fails the test. The cases concentrate on the edges: null against
 * zero, negative codes, the largest 64-bit count and empty lists.
 */
#include "events/events.hpp"

#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvalis::app {
namespace {

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct PayloadCase {
    std::string name;
    json::Value payload;
    std::string expected;
};

class EventPayloads : public ::testing::TestWithParam<PayloadCase> {};

// The text is compared without parsing it, because a comparison of parsed values could miss a
// change in key order.
TEST_P(EventPayloads, AreWrittenWithExactlyTheirKeys) {
    EXPECT_EQ(json::write_compact(GetParam().payload), GetParam().expected);
}

// Covers both values of the flag, an empty line, a non-ASCII letter and quotes that need escaping.
const std::vector<StdoutLine> kLines{{false, "a"}, {true, ""}, {false, "ü \"q\""}};

// An unknown exit code keeps its key with null, while code 0 is written as 0, so the two stay
// distinct. The byte count 18446744073709551615 is 2^64 - 1, which a signed integer cannot hold
// and a double would round. Fields left unset in a progress payload are written as 0 or an empty
// string, not dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventPayloads,
    ::testing::Values(
        PayloadCase{"ready", StatePayload::ready().to_json(), R"({"state":"ready"})"},
        PayloadCase{"queued", StatePayload::of("a", states::kQueued).to_json(), R"({"clientId":"a","state":"queued"})"},
        PayloadCase{"error", StatePayload::with_detail("a", states::kError, "нет сети").to_json(),
                    R"({"clientId":"a","detail":"нет сети","state":"error"})"},
        PayloadCase{"runtime",
                    StatePayload::with_detail("a", states::kRuntime, "JRE j17: переустановка из архива").to_json(),
                    R"({"clientId":"a","detail":"JRE j17: переустановка из архива","state":"runtime"})"},
        PayloadCase{"exited0", StatePayload::exited("a", 0).to_json(), R"({"clientId":"a","code":0,"state":"exited"})"},
        PayloadCase{"exitedNegative", StatePayload::exited("a", -1073741819).to_json(),
                    R"({"clientId":"a","code":-1073741819,"state":"exited"})"},
        PayloadCase{"exitedUnknown", StatePayload::exited("a", std::nullopt).to_json(),
                    R"({"clientId":"a","code":null,"state":"exited"})"},
        PayloadCase{
            "progress",
            ProgressPayload{.client_id = "a",
                            .stage = ProgressPayload::kDownload,
                            .done = 1,
                            .total = 2,
                            .bytes_done = 18446744073709551615ull,
                            .bytes_total = 5,
                            .current = "libraries/x.jar"}
                .to_json(),
            R"({"clientId":"a","stage":"download","done":1,"total":2,"bytesDone":18446744073709551615,"bytesTotal":5,"current":"libraries/x.jar"})"},
        PayloadCase{
            "repair", ProgressPayload{.client_id = "b", .stage = ProgressPayload::kRepair}.to_json(),
            R"({"clientId":"b","stage":"repair","done":0,"total":0,"bytesDone":0,"bytesTotal":0,"current":""})"},
        PayloadCase{"stdout", StdoutPayload{.client_id = "a", .lines = kLines}.to_json(),
                    R"({"clientId":"a","lines":[[false,"a"],[true,""],[false,"ü \"q\""]]})"},
        PayloadCase{"stdoutEmpty", StdoutPayload{.client_id = "a"}.to_json(), R"({"clientId":"a","lines":[]})"},
        PayloadCase{"downloading", UpdatePayload::downloading(10, 20),
                    R"({"bytesDone":10,"bytesTotal":20,"stage":"downloading"})"},
        PayloadCase{"installing", UpdatePayload::installing(), R"({"stage":"installing"})"}),
    [](const auto& test) { return test.param.name; });

// Both sides must agree on these strings, so changing one means changing the listener as well.
TEST(EventNames, AreTheFiveTheFrontendListensTo) {
    EXPECT_EQ(kStateEvent, "launcher://state");
    EXPECT_EQ(kProgressEvent, "launcher://progress");
    EXPECT_EQ(kAuthEvent, "launcher://auth");
    EXPECT_EQ(kStdoutEvent, "launcher://mc-stdout");
    EXPECT_EQ(kUpdateEvent, "launcher://update");
}

}  // namespace
}  // namespace orvalis::app

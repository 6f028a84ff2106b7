/*
 * Checks the shared application state: base addresses, cancel flags, state events, the index cache
 * and the clocks. Most tests build an AppState from an AppStateInit with few members set, so they
 * also show what stands in for those left out. The data folder is a dummy name, as these tests
 * work in memory. Two properties matter to callers on several threads: a changed base address is
 * seen by later calls, and a client id leads to one cancel flag.
 */
#include "state/app_state.hpp"
#include "support/recording_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace orvalis::app {
namespace {

// Returns shared ownership of a state whose base address is the only setting that matters to the
// caller.
std::shared_ptr<AppState> state_with_base(std::string base) {
    return std::make_shared<AppState>(AppStateInit{.data_dir = "unused", .base_url = std::move(base)});
}

// One base address as stored, with the API and download addresses expected from it.
struct BaseCase {
    std::string base;
    std::string api;
    std::string dl;
};

class BaseUrls : public ::testing::TestWithParam<BaseCase> {};

TEST_P(BaseUrls, EveryTrailingSlashIsDroppedBeforeTheSuffix) {
    auto state = state_with_base(GetParam().base);
    EXPECT_EQ(api_base(*state), GetParam().api);
    EXPECT_EQ(dl_base(*state), GetParam().dl);
}

// Slashes are stripped down to nothing if need be: an empty base and one of three slashes both
// give /api/v1, without a host.
INSTANTIATE_TEST_SUITE_P(Cases, BaseUrls,
                         ::testing::Values(BaseCase{"https://h.test", "https://h.test/api/v1", "https://h.test/dl"},
                                           BaseCase{"https://h.test///", "https://h.test/api/v1", "https://h.test/dl"},
                                           BaseCase{"", "/api/v1", "/dl"}, BaseCase{"///", "/api/v1", "/dl"},
                                           // A stored base that carries the suffix itself is used as it is.
                                           BaseCase{"https://h.test/api/v1/", "https://h.test/api/v1/api/v1",
                                                    "https://h.test/api/v1/dl"}));

TEST(AppState, BaseUrlChangesAreSeenByLaterCalls) {
    auto state = state_with_base("http://a");
    state->set_base_url("http://b/");
    // The stored text keeps its trailing slash; it is dropped only when an address is built from
    // it.
    EXPECT_EQ(state->base_url(), "http://b/");
    EXPECT_EQ(api_base(*state), "http://b/api/v1");
}

TEST(CancelFlag, SameClientGetsTheSameFlagAndItsValueIsKept) {
    auto state = state_with_base("");
    auto a = state->cancel_flags.of("c");
    a->store(true);
    // The second request must not reset the flag, or a cancel set in between would be lost.
    auto b = state->cancel_flags.of("c");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_TRUE(b->load());
    auto other = state->cancel_flags.of("d");
    EXPECT_NE(other.get(), a.get());
    EXPECT_FALSE(other->load());
}

TEST(CancelFlag, ConcurrentFirstUsesAgreeOnOneFlag) {
    auto state = state_with_base("");
    // Sized in advance so that each thread writes to its own element and the vector itself needs
    // no lock.
    std::vector<CancelFlag> got(8);
    {
        // Leaving this scope joins the threads, so every slot is filled before the comparison
        // below.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] { got[i] = state->cancel_flags.of("c"); });
    }
    for (const auto& f : got) EXPECT_EQ(f.get(), got[0].get());
}

TEST(EmitState, SendsExactlyClientIdAndState) {
    auto sink = std::make_shared<testing::RecordingSink>();
    AppState state(AppStateInit{.data_dir = "x", .events = sink});
    emit_state(state, "c1", "queued");
    // The whole event is compared as one string, so an extra member or another key order would
    // fail.
    EXPECT_EQ(sink->events(), std::vector<std::string>{R"(launcher://state {"clientId":"c1","state":"queued"})"});
}

TEST(EmitState, WithoutASinkEventsAreDropped) {
    AppState state(AppStateInit{.data_dir = "x"});
    // A state made without a sink gets a NullEventSink, never a null pointer, so emitting needs no
    // check.
    ASSERT_NE(state.events, nullptr);
    EXPECT_NE(dynamic_cast<const NullEventSink*>(state.events.get()), nullptr);
    emit_state(state, "c1", "ready");
}

TEST(IndexCache, ClearDropsEveryEntry) {
    auto state = state_with_base("");
    state->index_cache.put("a", IndexCacheEntry{std::chrono::steady_clock::now(), nullptr});
    state->index_cache.put("b", IndexCacheEntry{std::chrono::steady_clock::now(), nullptr});
    state->index_cache.clear();
    for (const char* id : {"a", "b"})
        EXPECT_EQ(
            state->index_cache.fresh(id, std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::max()),
            nullptr)
            << id;
}

}  // namespace
}  // namespace orvalis::app

namespace orvalis::app {
namespace {

TEST(Clocks, InjectedClocksAreTheOnesAskedAndTheSystemsOtherwise) {
    auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
    auto mono = std::chrono::steady_clock::time_point(std::chrono::seconds(42));
    // Both clocks capture their variable by reference, so moving mono forward below changes what
    // the state reads next.
    AppState injected(
        AppStateInit{.data_dir = "x", .wall_clock = [&] { return wall; }, .monotonic_clock = [&] { return mono; }});
    EXPECT_EQ(injected.clocks.wall_now(), wall);
    mono += std::chrono::minutes(5);
    EXPECT_EQ(injected.clocks.monotonic_now(), mono);

    // Without injected clocks the wall time must lie between a reading taken just before and one
    // minute later.
    AppState system(AppStateInit{.data_dir = "x"});
    auto before = std::chrono::system_clock::now();
    auto now = system.clocks.wall_now();
    EXPECT_GE(now, before);
    EXPECT_LE(now - before, std::chrono::minutes(1));
    // A credential store is also present when none was given.
    EXPECT_NE(system.credentials, nullptr);
}

}  // namespace
}  // namespace orvalis::app

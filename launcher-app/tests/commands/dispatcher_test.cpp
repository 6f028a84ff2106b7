/*
 * Runs a small hand-made command table through the dispatcher on a real thread pool, and checks on
 * which thread each step happens and what is answered. A short command is prepared, run and
 * answered on the calling thread; a task goes through the same steps on the pool. Either way the
 * answer lands in a collector that stores it as text with its thread. Some task bodies stop at a
 * gate, which lets a test look at the state between dispatch and reply. Such a test has to open
 * the gate before it waits for those replies.
 */
#include "commands/dispatcher.hpp"

#include "json/reader.hpp"
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvalis::app {
namespace {

using namespace std::chrono_literals;

// Replies as "ok VALUE" or "error TEXT", collected from any thread.
class Replies {
public:
    // The callback holds a pointer to this object, so a test must wait for its outstanding replies
    // before the object goes out of scope. Text and thread id are pushed under one lock, which
    // keeps index i pointing at the same reply in both vectors.
    Responder responder() {
        return [this](CommandResult r) {
            std::scoped_lock lock(mutex_);
            texts_.push_back(r ? "ok " + json::write_compact(*r) : "error " + r.error());
            threads_.push_back(std::this_thread::get_id());
            changed_.notify_all();
        };
    }
    // n counts replies since construction, not since the last wait: after wait_for(1), the next
    // reply is awaited with wait_for(2). Returns false if the limit passes first.
    bool wait_for(std::size_t n, std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return texts_.size() >= n; });
    }
    // Returns a copy, so the caller can sort or compare it while further replies arrive.
    std::vector<std::string> texts() const {
        std::scoped_lock lock(mutex_);
        return texts_;
    }
    // at() throws if reply i has not arrived yet, so wait for it first.
    std::thread::id thread(std::size_t i) const {
        std::scoped_lock lock(mutex_);
        return threads_.at(i);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::vector<std::thread::id> threads_;
};

// A gate that the test opens; bodies wait at it.
class Gate {
public:
    // The predicate lets a body that arrives after open() pass at once, and it guards against
    // spurious wakeups.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_; });
    }
    // The gate never closes again, and notify_all is needed because many bodies may be waiting
    // together.
    void open() {
        std::scoped_lock lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// The table's lambdas capture the fixture, so its counters, thread ids and gate are used from pool
// threads while a test runs.
class DispatcherTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so pool_ and table_ are ready when dispatcher_
    // is built from them. rows() only stores lambdas here and runs none of them.
    DispatcherTest() : table_(rows()), dispatcher_(table_, CommandContext{}, pool_) {}
    // No task may outlive the members it uses.
    ~DispatcherTest() override {
        // Must come before the idle loop: a body still held at the gate would keep its thread busy
        // and the loop would never end.
        gate_.open();
        while (pool_->threads() != pool_->idle_threads()) std::this_thread::sleep_for(1ms);
    }

    // In each row the outer lambda is the preparation, which reads the arguments, and the lambda
    // given to with_args is the work. Recording the thread in each separately shows where either
    // step ran.
    std::vector<Command> rows() {
        std::vector<Command> r;
        r.push_back({"short_echo", CommandKind::Short, [this](const CommandContext&, const CommandArgs& a) {
                         prepared_on_ = std::this_thread::get_id();
                         return with_args(
                             [this](const std::string& s, std::optional<std::uint32_t> n) -> CommandResult {
                                 ++runs_;
                                 worked_on_ = std::this_thread::get_id();
                                 // The reply shows whether n was given: "a" with 5 becomes "a5",
                                 // and "b" without n becomes "b-".
                                 return json::Value(s + (n ? std::to_string(*n) : "-"));
                             },
                             a.text("text"), a.optional_u32("n"));
                     }});
        r.push_back({"task_echo", CommandKind::Task, [this](const CommandContext&, const CommandArgs& a) {
                         prepared_on_ = std::this_thread::get_id();
                         return with_args(
                             [this](const std::string& s, std::optional<std::uint32_t> n) -> CommandResult {
                                 // Waiting before the counter and thread id are set means that
                                 // neither shows a run until the gate opens.
                                 gate_.wait();
                                 ++runs_;
                                 worked_on_ = std::this_thread::get_id();
                                 return json::Value(s + (n ? std::to_string(*n) : "-"));
                             },
                             a.text("text"), a.optional_u32("n"));
                     }});
        // Answers whether n was present, not its value, so a test can see that an unreadable
        // payload left it empty. It does not touch runs_.
        r.push_back({"task_optional", CommandKind::Task, [](const CommandContext&, const CommandArgs& a) {
                         return with_args(
                             [](std::optional<std::uint32_t> n) -> CommandResult { return json::Value(n.has_value()); },
                             a.optional_u32("n"));
                     }});
        r.push_back({"task_wait", CommandKind::Task, [this](const CommandContext&, const CommandArgs&) {
                         return with_args([this]() -> CommandResult {
                             gate_.wait();
                             return json::Value("late");
                         });
                     }});
        r.push_back({"short_throws", CommandKind::Short, [](const CommandContext&, const CommandArgs&) {
                         return with_args([]() -> CommandResult { throw std::runtime_error("disk on fire"); });
                     }});
        // Throws an int, which carries no what() text, to cover exceptions that do not derive from
        // std::exception.
        r.push_back({"task_throws", CommandKind::Task, [](const CommandContext&, const CommandArgs&) {
                         return with_args([]() -> CommandResult { throw 42; });
                     }});
        return r;
    }

    static CallArgs args(std::string_view text) { return json::parse(text).value(); }

    std::shared_ptr<BlockingPool> pool_ = std::make_shared<BlockingPool>();
    Gate gate_;
    // Atomic because pool threads write these while the test thread reads them.
    std::atomic<int> runs_{0};
    std::atomic<std::thread::id> prepared_on_{};
    std::atomic<std::thread::id> worked_on_{};
    CommandTable table_;
    Dispatcher dispatcher_;
};

TEST_F(DispatcherTest, ShortCommandRepliesOnTheCallingThreadBeforeReturning) {
    Replies replies;
    EXPECT_TRUE(dispatcher_.dispatch("short_echo", args(R"({"text":"a","n":5})"), replies.responder()));
    // Read without waiting, so the check holds only if the reply came before dispatch returned.
    EXPECT_EQ(replies.texts(), std::vector<std::string>{R"(ok "a5")"});
    EXPECT_EQ(replies.thread(0), std::this_thread::get_id());
    EXPECT_EQ(prepared_on_.load(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, TaskReadsItsArgumentsAndWorksOnThePool) {
    Replies replies;
    EXPECT_TRUE(dispatcher_.dispatch("task_echo", args(R"({"text":"b"})"), replies.responder()));
    // The work waits at the gate: dispatch has returned without a reply.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(replies.texts().empty());
    gate_.open();
    ASSERT_TRUE(replies.wait_for(1));
    EXPECT_EQ(replies.texts(), std::vector<std::string>{R"(ok "b-")"});
    EXPECT_NE(prepared_on_.load(), std::this_thread::get_id());
    EXPECT_NE(worked_on_.load(), std::this_thread::get_id());
    EXPECT_NE(replies.thread(0), std::this_thread::get_id());
}

TEST_F(DispatcherTest, ArgumentErrorsAnswerWithoutRunningTheWork) {
    // Opened in advance so that work run by mistake would show up in runs_ instead of hanging at
    // the gate.
    gate_.open();
    Replies replies;
    dispatcher_.invoke("short_echo", args("{}"), replies.responder());
    dispatcher_.invoke("short_echo", args(R"({"text":1})"), replies.responder());
    dispatcher_.invoke("task_echo", args("[1]"), replies.responder());
    dispatcher_.invoke("task_echo", args(R"({"text":"x","n":"5"})"), replies.responder());
    ASSERT_TRUE(replies.wait_for(4));
    auto texts = replies.texts();
    // The two short replies are already in place at indexes 0 and 1, since they were answered
    // inside invoke. Sorting the rest puts the `n` error before the `text` error.
    std::sort(texts.begin() + 2, texts.end());  // task replies come in any order
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "error invalid args `text` for command `short_echo`: command short_echo missing required key text",
                  "error invalid args `text` for command `short_echo`: invalid type: integer `1`, expected a string",
                  "error invalid args `n` for command `task_echo`: invalid type: string \"5\", expected u32",
                  "error invalid args `text` for command `task_echo`: command task_echo missing required key text",
              }));
    EXPECT_EQ(runs_.load(), 0);
}

// Waiting after each call fixes the order of the replies. The last payload spells out valid JSON
// with an `n`, yet the answer is false: bytes are not parsed as arguments.
TEST_F(DispatcherTest, BytesPayloadFailsRequiredKeysAndLeavesOptionalOnesNone) {
    gate_.open();
    Replies replies;
    dispatcher_.invoke("short_echo", BytesPayload{"\x01\x02"}, replies.responder());
    ASSERT_TRUE(replies.wait_for(1));
    dispatcher_.invoke("task_echo", BytesPayload{}, replies.responder());
    ASSERT_TRUE(replies.wait_for(2));
    dispatcher_.invoke("task_optional", BytesPayload{"{\"n\":1}"}, replies.responder());
    ASSERT_TRUE(replies.wait_for(3));
    EXPECT_EQ(replies.texts(), (std::vector<std::string>{
                                   "error invalid args `text` for command `short_echo`: command short_echo expected "
                                   "a value for key text but the IPC call used a bytes payload",
                                   "error invalid args `text` for command `task_echo`: command task_echo expected a "
                                   "value for key text but the IPC call used a bytes payload",
                                   "ok false"}));
    EXPECT_EQ(runs_.load(), 0);
}

TEST_F(DispatcherTest, UnknownNameIsDeclinedAndTheCallLeftToTheCaller) {
    Replies replies;
    CallArgs a = args(R"({"text":"a"})");
    Responder r = replies.responder();
    // Names must match exactly; letter case, a trailing space or newline, a mere prefix and an
    // empty name are all declined. std::move alone moves nothing, and the loop depends on a
    // declined dispatch leaving both objects intact for the next round and for the call of r
    // below.
    for (std::string_view name : {"Short_echo", "short_echo ", "short", "", "task_echo\n"}) {
        EXPECT_FALSE(dispatcher_.dispatch(name, std::move(a), std::move(r))) << name;
    }
    // Nothing was answered and the responder still works for the shell's refusal.
    EXPECT_TRUE(replies.texts().empty());
    r(std::unexpected(command_not_found("x")));
    EXPECT_EQ(replies.texts(), std::vector<std::string>{"error Command x not found"});
    // Unlike dispatch, invoke answers an unknown name itself, and does so before it returns.
    dispatcher_.invoke("Task_echo", args("{}"), replies.responder());
    EXPECT_EQ(replies.texts().back(), "error Command Task_echo not found");
}

TEST_F(DispatcherTest, ABodyThatThrowsIsARejectionAndTheProgramGoesOn) {
    gate_.open();
    Replies replies;
    dispatcher_.invoke("short_throws", args("{}"), replies.responder());
    dispatcher_.invoke("task_throws", args("{}"), replies.responder());
    ASSERT_TRUE(replies.wait_for(2));
    // Sent only after both failures have been answered, which fixes its place in the list and
    // shows that the pool still takes work after an exception.
    dispatcher_.invoke("task_echo", args(R"({"text":"after"})"), replies.responder());
    ASSERT_TRUE(replies.wait_for(3));
    EXPECT_EQ(replies.texts(), (std::vector<std::string>{
                                   "error command short_throws ended abnormally: disk on fire",
                                   "error command task_throws ended abnormally: unknown exception", R"(ok "after-")"}));
}

// All 40 bodies block until the gate opens, so the optional task can answer only if the pool finds
// a thread beyond those they hold. A pool capped at 40 threads or fewer would time out here.
TEST_F(DispatcherTest, TasksWaitingLongDoNotHoldUpOtherCommands) {
    Replies waiting;
    for (int i = 0; i < 40; ++i) dispatcher_.invoke("task_wait", args("{}"), waiting.responder());
    Replies others;
    dispatcher_.invoke("task_optional", args(R"({"n":3})"), others.responder());
    dispatcher_.invoke("short_echo", args(R"({"text":"s"})"), others.responder());
    EXPECT_TRUE(others.wait_for(2, 10s));
    // Confirms that the other two were answered while every waiting task was still blocked.
    EXPECT_TRUE(waiting.texts().empty());
    gate_.open();
    ASSERT_TRUE(waiting.wait_for(40));
    EXPECT_EQ(waiting.texts(), std::vector<std::string>(40, R"(ok "late")"));
}

}  // namespace
}  // namespace orvalis::app

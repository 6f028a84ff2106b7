/*
 * Checks the rule that one copy of the program runs and later starts hand their command line to it
 * over a Unix socket. acquire_instance gives one of three outcomes: a guard that owns the
 * listening socket, a finished hand-over, or a reason why no guard is possible. The SingleInstance
 * tests take connections one at a time with accept_one; the HandoverReader tests read many at once
 * from the GLib main loop. Raw clients and forked processes play the peers that are broken,
 * silent, foreign or simultaneous.
 */
#include "instance/single_instance.hpp"

#include "instance/handover_reader.hpp"

#include "instance/fake_env.hpp"
#include "socket_peer.hpp"
#include "testing/temp_dir.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace orvalis::shell {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::SocketPeer;
using testing::TempDir;

// Reports the reason before unwrapping. If the outcome holds no guard, std::get throws and the
// test ends there, so callers never go on with an empty guard. The guard is moved out because it
// is the single owner of the socket.
InstanceGuard expect_first(GuardOutcome outcome) {
    if (auto* why = std::get_if<GuardUnavailable>(&outcome)) ADD_FAILURE() << why->reason;
    EXPECT_TRUE(std::holds_alternative<InstanceGuard>(outcome));
    return std::move(std::get<InstanceGuard>(outcome));
}

// Waits until the listening socket has a connection to take.
std::optional<SecondStart> accept_within(InstanceGuard& guard, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{guard.fd(), POLLIN, 0};
        // Polls in slices of 100 ms so that the deadline is looked at again. The first connection
        // decides: if its message is refused, the result is empty just as it is after a timeout.
        if (::poll(&p, 1, 100) > 0) return guard.accept_one();
    }
    return std::nullopt;
}

// A raw client that sends `bytes` and closes.
bool send_raw(const fs::path& path, std::string_view bytes) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies the path without its closing NUL, which the zeroed address supplies. The path has to
    // be shorter than sun_path, 108 bytes on Linux.
    std::memcpy(addr.sun_path, path.c_str(), path.native().size());
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error; otherwise SIGPIPE would end
    // the whole test program.
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::close(s);
    return ok;
}

TEST(SingleInstance, SocketPathFollowsTheRuntimeFolderElseTheDataDirectory) {
    // Only an absolute XDG_RUNTIME_DIR is used. Relative, empty and missing values all lead to the
    // data directory, with the same file name.
    struct Case {
        std::map<std::string, std::string> vars;
        fs::path expected;
    } cases[] = {
        {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000/com.x.launcher.sock"},
        {{{"XDG_RUNTIME_DIR", "run/user"}}, "/data/com.x.launcher.sock"},
        {{{"XDG_RUNTIME_DIR", ""}}, "/data/com.x.launcher.sock"},
        {{}, "/data/com.x.launcher.sock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(named_socket_path("com.x.launcher", env_of(c.vars), "/data"), c.expected);
    }
}

TEST(SingleInstance, MessagesCarryEveryByteAndRefuseOtherText) {
    // Arguments on Linux are bytes, not text: the last start has an empty argument, bytes that are
    // not UTF-8, and quotes and spaces. A format that drops empty fields or checks the encoding
    // would lose some of them.
    const SecondStart starts[] = {
        {{"/opt/orvalis"}, "/home/a"},
        {{"/opt/orvalis", "orvalis://auth/callback?code=abc123"}, "/"},
        {{"/opt/orvalis", "", "\xff\xfe not utf-8", "a b \"c\""}, ""},
    };
    for (const auto& s : starts) {
        auto back = decode_second_start(encode_second_start(s));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->argv, s.argv);
        EXPECT_EQ(back->cwd, s.cwd);
    }
    // Strings with a NUL inside need their length given, or the constructor would stop at the
    // first one. The header has 20 characters, so 25 is header, NUL and the four of /cwd without a
    // closing NUL; 27 has one letter more in the header and the closing NUL; 21 ends right after
    // the header's own.
    const std::string bad[] = {
        "",
        "hello",
        std::string("orvalis-second-start"),
        std::string("orvalis-second-start\0/cwd", 25),     // not ended by a NUL
        std::string("orvalis-second-startX\0/cwd\0", 27),  // another header
        std::string("orvalis-second-start\0", 21),         // no working folder
    };
    for (const auto& b : bad) EXPECT_FALSE(decode_second_start(b)) << b;
}

TEST(SingleInstance, ALaterStartHandsItsCommandLineToTheFirst) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/first"}, "/"}));
    ASSERT_GE(first.fd(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(sock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Only the owner may read or write the socket, whatever the folder around it allows.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // With no connection waiting, accept_one has to return at once; blocking here would stop the
    // thread that calls it.
    EXPECT_FALSE(first.accept_one()) << "nothing waits yet";

    const SecondStart later{{"/bin/orvalis", "orvalis://auth/callback?code=abc123"}, "/home/u"};
    // Both starts run on this one thread, so the hand-over has to complete while the connection
    // still waits to be accepted. A start that waited for an answer would hang here.
    auto outcome = acquire_instance(sock, later);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(outcome));
    auto got = accept_within(first, std::chrono::seconds(10));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->argv, later.argv);
    EXPECT_EQ(got->cwd, later.cwd);
}

TEST(SingleInstance, ConcurrentStartsLeaveExactlyOneFirst) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    constexpr int kStarts = 4;
    // Distinct exit codes are the only way the children report back, since a failed expectation in
    // a child would not reach the parent.
    constexpr int kFirst = 10, kHanded = 20, kOther = 30;
    std::vector<pid_t> children;
    for (int i = 0; i < kStarts; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The children are forked without waiting for each other, so they compete for the same
            // path. Whoever loses has to hand over and must not replace the winner's fresh socket.
            auto outcome = acquire_instance(sock, {{"/bin/orvalis", std::to_string(i)}, "/"});
            // _exit runs no destructors and no exit handlers, so a child does not clean up objects
            // such as the folder that it inherited from the parent.
            if (std::holds_alternative<HandedOver>(outcome)) _exit(kHanded);
            auto* g = std::get_if<InstanceGuard>(&outcome);
            if (g == nullptr) _exit(kOther);
            // The first stays until every other start has handed over.
            int taken = 0;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // With four starts the first waits for three messages. If it left earlier, a late
            // start would find nobody listening and rightly become a second first.
            while (taken < kStarts - 1 && std::chrono::steady_clock::now() < deadline) {
                pollfd p{g->fd(), POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 && g->accept_one()) ++taken;
            }
            // Released by hand, because _exit would skip the guard's destructor.
            g->release();
            _exit(taken == kStarts - 1 ? kFirst : kOther);
        }
        children.push_back(pid);
    }
    std::map<int, int> codes;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child ended by a signal is counted under -1, which keeps it apart from the real exit
        // codes.
        ++codes[WIFEXITED(status) ? WEXITSTATUS(status) : -1];
    }
    EXPECT_EQ(codes[kFirst], 1);
    EXPECT_EQ(codes[kHanded], kStarts - 1);
}

TEST(SingleInstance, AStaleSocketIsReplacedAndReleaseMakesTheNextStartFirst) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    {
        // What a copy that died leaves: a bound socket file nobody listens on.
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, sock.c_str(), sock.native().size());
        // Bound but never listened on, so the file stays after close and a connection to it is
        // refused. That refusal tells a leftover from a running copy.
        ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));
    first.release();
    EXPECT_EQ(first.fd(), -1);
    // symlink_status looks at the name itself, so a leftover link would be noticed as well.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sock)));
    first.release();  // again: nothing happens

    InstanceGuard next = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));
    EXPECT_GE(next.fd(), 0);
    // Moving keeps one owner, which still listens.
    InstanceGuard moved = std::move(next);
    // The moved-from guard has to give up its descriptor; otherwise its destructor would close or
    // remove the socket that the new owner still uses.
    EXPECT_EQ(next.fd(), -1);
    EXPECT_TRUE(std::holds_alternative<HandedOver>(acquire_instance(sock, {{"/bin/b"}, "/"})));
    EXPECT_TRUE(accept_within(moved, std::chrono::seconds(10)));
}

TEST(SingleInstance, PathsThatCannotHoldTheSocketLeaveTheProgramUnguarded) {
    TempDir dir;
    const fs::path file = dir / "app.sock";
    testing::write_file(file, "not a socket");
    auto taken = acquire_instance(file, {{"/bin/a"}, "/"});
    ASSERT_TRUE(std::holds_alternative<GuardUnavailable>(taken));
    EXPECT_NE(std::get<GuardUnavailable>(taken).reason.find("not a socket"), std::string::npos);
    // Only a socket may be replaced. A file of another kind could be somebody's data, so it has to
    // keep its content.
    EXPECT_EQ(testing::read_file_text(file), "not a socket");

    // The name alone has 120 characters, more than the 108 bytes of sun_path on Linux. Cutting it
    // short would bind a different path.
    const fs::path too_long = dir / std::string(120, 'x');
    auto long_one = acquire_instance(too_long, {{"/bin/a"}, "/"});
    ASSERT_TRUE(std::holds_alternative<GuardUnavailable>(long_one));
    EXPECT_NE(std::get<GuardUnavailable>(long_one).reason.find("too long"), std::string::npos);

    auto missing = acquire_instance(dir / "no/such/folder/app.sock", {{"/bin/a"}, "/"});
    EXPECT_TRUE(std::holds_alternative<GuardUnavailable>(missing));
}

TEST(SingleInstance, GarbageAndSilentPeersAreDroppedAndTheNextStartStillCounts) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));

    ASSERT_TRUE(send_raw(sock, "hello"));
    EXPECT_FALSE(accept_within(first, std::chrono::seconds(10)));

    // A peer that sends half a message and then waits is cut off at the read limit.
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock.c_str(), sock.native().size());
    ASSERT_EQ(::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    // These 14 bytes are a correct beginning of the header, so the message cannot be refused
    // early; only the time limit can end the wait.
    ASSERT_GT(::send(s, "orvalis-second", 14, MSG_NOSIGNAL), 0);
    pollfd p{first.fd(), POLLIN, 0};
    // Waiting for the connection first keeps its arrival out of the time measured below.
    ASSERT_GT(::poll(&p, 1, 10000), 0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(first.accept_one(300));
    // A lower bound shows that the peer was given its time and not dropped at once. It is 50 ms
    // below the limit of 300 to leave room for coarse timers.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    ::close(s);

    EXPECT_TRUE(std::holds_alternative<HandedOver>(acquire_instance(sock, {{"/bin/b", "x"}, "/w"})));
    auto got = accept_within(first, std::chrono::seconds(10));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->argv, (std::vector<std::string>{"/bin/b", "x"}));
}

TEST(SingleInstance, APeerOfAnotherUserIsIgnored) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));
    // Let the other user reach the socket at all; only its uid should stop it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(sock.c_str(), 0777), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: after setuid the process is no longer root and could not change
        // it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        // Exit code 0 means the message was really sent. Without that check a peer that never got
        // through would look the same as one that was refused.
        _exit(send_raw(sock, encode_second_start({{"/bin/intruder", "orvalis://auth/callback?code=x"}, "/"})) ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(accept_within(first, std::chrono::seconds(10)));

    // The same user's next start still gets through.
    EXPECT_TRUE(std::holds_alternative<HandedOver>(acquire_instance(sock, {{"/bin/b"}, "/"})));
    EXPECT_TRUE(accept_within(first, std::chrono::seconds(10)));
}

// Runs the default main context until `done` holds or `limit` has passed.
template <typename F>
bool spin_until(F done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The iteration below blocks until some source is ready. This timer wakes it every 10 ms, so
    // that the condition and the deadline are looked at again even when nothing else happens.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

TEST(HandoverReader, SilentPeersHoldUpNoOtherStart) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));
    std::vector<SecondStart> got;
    // A limit far beyond the test's own pace: only reading one after another could hold a start up.
    HandoverReader reader(
        first, [&](const SecondStart& s) { got.push_back(s); }, std::chrono::seconds(60));
    std::vector<std::unique_ptr<SocketPeer>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<SocketPeer>(sock));
    // All three silent peers must be in the reader before the others come, or the test would not
    // show that they hold nobody up.
    ASSERT_TRUE(spin_until([&] { return reader.reading() == 3; }, std::chrono::seconds(30)));
    for (int round = 1; round <= 3; ++round) {
        SocketPeer later(sock);
        ASSERT_TRUE(later.send(encode_second_start({{"/bin/b", std::to_string(round)}, "/w"})));
        later.finish();
        // The wait of 30 s is shorter than the 60 s a silent peer may take, so a reader that
        // served one peer after another would fail here.
        ASSERT_TRUE(
            spin_until([&] { return got.size() == static_cast<std::size_t>(round); }, std::chrono::seconds(30)));
        EXPECT_EQ(got.back().argv, (std::vector<std::string>{"/bin/b", std::to_string(round)}));
        EXPECT_EQ(got.back().cwd, "/w");
    }
    // The silent peers are still being read, not dropped to make room: their limit has not passed.
    EXPECT_EQ(reader.reading(), 3u);
    for (const auto& p : silent) EXPECT_FALSE(p->dropped());
}

TEST(HandoverReader, EachPeerHasItsOwnLimitAndBadMessagesAreDropped) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));
    std::vector<SecondStart> got;
    constexpr auto kLimit = std::chrono::milliseconds(400);
    HandoverReader reader(
        first, [&](const SecondStart& s) { got.push_back(s); }, kLimit);

    SocketPeer silent(sock);
    SocketPeer half(sock);
    ASSERT_TRUE(half.send("orvalis-second"));
    SocketPeer garbage(sock);
    ASSERT_TRUE(garbage.send("hello"));
    garbage.finish();
    // One byte more than a hand-over may hold, sent while the loop reads it.
    SocketPeer flood(sock);
    // Sent from another thread because a message this large can fill the socket's buffers and
    // block the sender until the reader, which runs in the loop on this thread, takes some of it.
    std::jthread flooding([&] {
        std::string big = encode_second_start({{"/bin/b", std::string(kMaxSecondStart, 'x')}, "/"});
        (void)flood.send(big);
    });
    ASSERT_TRUE(spin_until([&] { return silent.dropped() && half.dropped() && garbage.dropped() && flood.dropped(); },
                           std::chrono::seconds(60)));
    flooding.join();
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(spin_until([&] { return reader.reading() == 0; }, std::chrono::seconds(30)));
}

TEST(HandoverReader, AMessageSentInPiecesGetsThrough) {
    TempDir dir;
    const fs::path sock = dir / "app.sock";
    InstanceGuard first = expect_first(acquire_instance(sock, {{"/bin/a"}, "/"}));
    std::vector<SecondStart> got;
    HandoverReader reader(
        first, [&](const SecondStart& s) { got.push_back(s); }, std::chrono::seconds(60));
    SocketPeer slow(sock);
    const std::string message = encode_second_start({{"/bin/c", "orvalis://auth/callback?code=x"}, "/"});
    // Seven bytes at a time split even the header of 20 characters over three pieces. The
    // condition is never true, so each pause runs the loop for its full 20 ms and gives the reader
    // a chance to see the piece by itself.
    for (std::size_t at = 0; at < message.size(); at += 7) {
        ASSERT_TRUE(slow.send(message.substr(at, 7)));
        (void)spin_until([] { return false; }, std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(got.empty()) << "nothing before the peer has finished";
    // The end of the stream marks the end of the message, so the callback may come only after
    // this.
    slow.finish();
    ASSERT_TRUE(spin_until([&] { return got.size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(got[0].argv, (std::vector<std::string>{"/bin/c", "orvalis://auth/callback?code=x"}));
    EXPECT_TRUE(spin_until([&] { return reader.reading() == 0; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace orvalis::shell

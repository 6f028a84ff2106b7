// Where the single-instance socket goes and how its lock is taken: a folder
// that another user could write in, or a path too long for an address, must
// not turn the guard off.

#include "instance/single_instance.hpp"

#include "instance/fake_env.hpp"
#include "testing/core_error.hpp"
#include "testing/temp_dir.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>

namespace orvalis::shell {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::TempDir;

constexpr std::string_view kSocketId = "com.x.launcher";

InstanceGuard first_at(GuardOutcome outcome) {
    if (auto* why = std::get_if<GuardUnavailable>(&outcome)) ADD_FAILURE() << why->reason;
    EXPECT_TRUE(std::holds_alternative<InstanceGuard>(outcome));
    return std::move(std::get<InstanceGuard>(outcome));
}

mode_t folder_mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class SocketFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "run");
        ::chmod((dir / "run").c_str(), 0700);
    }
    // The socket for a runtime folder (none: unset) and a data folder.
    std::expected<fs::path, core::CoreError> place(std::optional<fs::path> runtime, const fs::path& data) {
        std::map<std::string, std::string> vars{{"TMPDIR", (dir / "tmp").string()}};
        if (runtime) vars["XDG_RUNTIME_DIR"] = runtime->string();
        return instance_socket_path(kSocketId, env_of(vars), data);
    }
    // The folder a socket path names, through the descriptor link when it goes by one.
    static fs::path folder_of(const fs::path& socket) { return fs::canonical(socket.parent_path()); }
    TempDir dir;
};

TEST_F(SocketFolder, APrivateRuntimeFolderHoldsTheNamedSocket) {
    auto p = place(dir / "run", dir / "data");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, dir / "run" / "com.x.launcher.sock");
}

// Folders another user could write in or swap: a shared one (1777), one of
// another user's, a link to a private one, a data folder whose path leaves
// no room for the socket's name. Each gives the socket in the private folder
// "socket" under the data folder to every start, and a lone start there is
// the first; nothing goes into the shared temporary folder.
TEST_F(SocketFolder, FoldersThatAreNotPrivateOrTooLongGiveAPrivateFolderUnderTheDataFolder) {
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path link = dir / "link";
    fs::create_directory_symlink(dir / "run", link);
    const fs::path foreign = dir / "foreign";
    fs::create_directories(foreign);
    const bool root = ::geteuid() == 0;
    if (root) ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    const fs::path deep = dir / std::string(90 - std::min<std::size_t>(89, dir.path().native().size() + 1), 'd');
    ASSERT_GE(deep.native().size(), 90u);

    struct Case {
        const char* name;
        std::optional<fs::path> runtime;
        fs::path data;
    } cases[] = {
        {"a shared runtime folder", shared, dir / "data"},
        {"a link to a private folder", link, dir / "data"},
        {"a 90-character data folder, no runtime folder", std::nullopt, deep},
        {"another user's runtime folder", foreign, dir / "data"},
    };
    for (const auto& c : cases) {
        if (!root && c.runtime == foreign) continue;
        auto p = place(c.runtime, c.data);
        ASSERT_TRUE(p) << c.name << ": " << p.error();
        EXPECT_EQ(folder_of(*p), fs::canonical(c.data / "socket")) << c.name;
        EXPECT_EQ(p->filename(), "com.x.launcher.sock") << c.name;
        EXPECT_LE(p->native().size(), max_socket_path()) << c.name;
        EXPECT_EQ(folder_mode(c.data / "socket"), 0700u) << c.name;
        auto again = place(c.runtime, c.data);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(folder_of(*again), folder_of(*p)) << c.name << ": every start finds the same socket";
        InstanceGuard first = first_at(acquire_instance(*p, {{"/bin/a"}, "/"}));
        EXPECT_TRUE(std::holds_alternative<HandedOver>(acquire_instance(*again, {{"/bin/b"}, "/"}))) << c.name;
        EXPECT_TRUE(fs::is_empty(dir / "tmp")) << c.name;
    }
    // Another data folder has a socket of its own.
    EXPECT_NE(folder_of(*place(std::nullopt, deep)), folder_of(*place(std::nullopt, deep / "other")));
}

// Another local user who made, before the player's first start, every name
// a fallback in the shared temporary folder could take does not turn the
// guard off: the socket does not go there at all.
TEST_F(SocketFolder, NamesTakenInTheTemporaryFolderByAnotherUserDoNotMatter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs another user";
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    for (int n = 0; n <= 12; ++n) {
        const fs::path taken =
            dir / "tmp" /
            (n == 0 ? fmt::format("orvalis-{}", ::geteuid()) : fmt::format("orvalis-{}-{}", ::geteuid(), n));
        fs::create_directories(taken);
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }
    auto p = place(shared, dir / "data");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, dir / "data" / "socket" / "com.x.launcher.sock");
}

// The private folder under the data folder must be a real folder of this
// user's: a link there is refused (nothing is made where it points), and
// one of ours left too open is closed.
TEST_F(SocketFolder, ASocketFolderThatIsNotThisUsersIsRefused) {
    const fs::path data = dir / "data";
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(data);
    fs::create_directory_symlink(dir / "elsewhere", data / "socket");
    auto refused = place(std::nullopt, dir / std::string(100, 'x'));
    ASSERT_TRUE(refused) << refused.error();  // another data folder is unaffected
    auto p = place(dir / "shared-none", data);
    ASSERT_FALSE(p);
    EXPECT_EQ(core::error_text(p.error()), (data / "socket").string() + ": not a private folder of this user's");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    fs::remove(data / "socket");
    fs::create_directories(data / "socket");
    ASSERT_EQ(::chmod((data / "socket").c_str(), 0777), 0);
    auto tightened = place(dir / "shared-none", data);
    ASSERT_TRUE(tightened) << tightened.error();
    EXPECT_EQ(folder_mode(data / "socket"), 0700u);
}

// A lock held by whoever it is no longer blocks a start for good; a link at
// the lock's name is not followed.
TEST_F(SocketFolder, TheLockIsWaitedForABoundedTimeAndNeverThroughALink) {
    const fs::path sock = dir / "run" / "app.sock";
    const int held = ::open((sock.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto before = std::chrono::steady_clock::now();
    auto blocked = acquire_instance(sock, {{"/bin/a"}, "/"}, 300);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(std::holds_alternative<GuardUnavailable>(blocked));
    EXPECT_NE(std::get<GuardUnavailable>(blocked).reason.find("held for more than 300 ms"), std::string::npos);
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
    ::close(held);
    { InstanceGuard first = first_at(acquire_instance(sock, {{"/bin/a"}, "/"}, 300)); }

    const fs::path target = dir / "target";
    testing::write_file(target, "keep");
    const fs::path linked = dir / "run" / "linked.sock";
    fs::create_symlink(target, linked.string() + ".lock");
    auto refused = acquire_instance(linked, {{"/bin/a"}, "/"}, 300);
    ASSERT_TRUE(std::holds_alternative<GuardUnavailable>(refused));
    EXPECT_EQ(testing::read_file_text(target), "keep");
}

}  // namespace
}  // namespace orvalis::shell

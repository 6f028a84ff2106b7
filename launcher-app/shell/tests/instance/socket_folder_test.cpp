// Where the single-instance socket goes and how its lock is taken: a folder
// that another user could write in, or a path too long for an address, must
// not turn the guard off.

#include "instance/single_instance.hpp"

#include "instance/fake_env.hpp"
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
    std::expected<fs::path, std::string> place(std::optional<fs::path> runtime, const fs::path& data) {
        std::map<std::string, std::string> vars{{"TMPDIR", (dir / "tmp").string()}};
        if (runtime) vars["XDG_RUNTIME_DIR"] = runtime->string();
        return instance_socket_path(kSocketId, env_of(vars), data);
    }
    fs::path private_folder(int n = 0) const {
        return dir / "tmp" /
               (n == 0 ? fmt::format("orvalis-{}", ::geteuid()) : fmt::format("orvalis-{}-{}", ::geteuid(), n));
    }
    TempDir dir;
};

TEST_F(SocketFolder, APrivateRuntimeFolderHoldsTheNamedSocket) {
    auto p = place(dir / "run", dir / "data");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, dir / "run" / "com.x.launcher.sock");
}

// Folders another user could write in or swap: a shared one (1777), one of
// another user's, a link to a private one, a data folder whose path leaves
// no room for the socket's name. Each gives the same short socket in the
// private folder to every start, and a lone start there is the first.
TEST_F(SocketFolder, FoldersThatAreNotPrivateOrTooLongGiveAPrivateFolderOfThisUsers) {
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
        EXPECT_EQ(p->parent_path(), private_folder()) << c.name;
        EXPECT_LE(p->native().size(), max_socket_path()) << c.name;
        EXPECT_EQ(folder_mode(private_folder()), 0700u) << c.name;
        EXPECT_EQ(place(c.runtime, c.data), p) << c.name << ": every start finds the same socket";
        InstanceGuard first = first_at(acquire_instance(*p, {{"/bin/a"}, "/"}));
        EXPECT_TRUE(std::holds_alternative<HandedOver>(acquire_instance(*p, {{"/bin/b"}, "/"}))) << c.name;
    }
    // Another data folder has a socket of its own.
    EXPECT_NE(place(std::nullopt, deep), place(std::nullopt, deep / "other"));
}

TEST_F(SocketFolder, APrivateFolderThatIsNotThisUsersIsPassedOver) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", private_folder());
    auto p = place(std::nullopt, dir / std::string(100, 'x'));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->parent_path(), private_folder(1));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // One of ours left too open is closed.
    ASSERT_EQ(::chmod(private_folder(1).c_str(), 0777), 0);
    EXPECT_EQ(place(std::nullopt, dir / std::string(100, 'x')), p);
    EXPECT_EQ(folder_mode(private_folder(1)), 0700u);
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

#include "verify/parallel.hpp"

#include "crypto/hash.hpp"
#include "fsutil/root.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace orvalis::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Whatever the thread count, every file gets the digest (or the error) that
// one thread reading them one by one gets, at its own place in the list.
TEST(DigestFiles, EveryThreadCountGivesTheDigestsOfOneByOneInTheGivenOrder) {
    TempDir tmp;
    std::vector<RelPath> files;
    for (int i = 0; i < 37; ++i) {
        files.push_back(fixed_path("f" + std::to_string(i)));
        write_file(tmp / files.back().text(),
                   std::string(static_cast<std::size_t>(i) * 4099, static_cast<char>('a' + i % 26)));
    }
    write_file(tmp / "outside", "outside");
    fs::create_symlink(tmp / "outside", tmp / "link");
    fs::create_directories(tmp / "folder");
    files.insert(files.begin() + 5, fixed_path("missing"));
    files.insert(files.begin() + 20, fixed_path("folder"));  // a folder cannot be read as a file
    files.insert(files.begin() + 30, fixed_path("link"));    // nor a link
    const Root root = Root::open(tmp.path()).value();
    for (DigestKind kind : {DigestKind::Sha1, DigestKind::Sha256}) {
        std::vector<std::expected<std::string, OsError>> one_by_one;
        for (const auto& f : files)
            one_by_one.push_back(kind == DigestKind::Sha1 ? sha1_file(root, f) : sha256_file(root, f));
        ASSERT_FALSE(one_by_one[5]);
        ASSERT_FALSE(one_by_one[20]);
        ASSERT_FALSE(one_by_one[30]);
        EXPECT_EQ(one_by_one[30].error().code(), ELOOP);
        for (unsigned threads : {0u, 1u, 2u, 3u, 8u, 64u}) {
            const auto got = digest_files(root, files, kind, threads);
            ASSERT_EQ(got.size(), files.size()) << threads;
            for (std::size_t i = 0; i < files.size(); ++i) {
                ASSERT_EQ(got[i].has_value(), one_by_one[i].has_value()) << threads << " " << i;
                if (got[i]) EXPECT_EQ(*got[i], *one_by_one[i]) << threads << " " << i;
                else EXPECT_EQ(got[i].error().text(), one_by_one[i].error().text()) << threads << " " << i;
            }
        }
    }
    EXPECT_TRUE(digest_files(root, {}, DigestKind::Sha256, 4).empty());
}

// A cancel set while a sparse file of 64 GiB is read ends that reading
// between two blocks, and every file after it ends unread: the batch
// returns at once, each digest ECANCELED, with a digest left unset.
TEST(DigestFiles, ACancelEndsTheBatchBetweenTwoBlocks) {
    TempDir tmp;
    std::vector<RelPath> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(fixed_path("big" + std::to_string(i)));
        write_file(tmp / files.back().text(), "");
        fs::resize_file(tmp / files.back().text(), std::uintmax_t{64} << 30);
    }
    const Root root = Root::open(tmp.path()).value();
    std::atomic<bool> cancel{false};
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const auto got = digest_files(root, files, DigestKind::Sha256, 2, &cancel);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(got.size(), files.size());
    for (const auto& g : got) {
        ASSERT_FALSE(g);
        EXPECT_EQ(g.error().code(), ECANCELED);
    }
    // Unset, the flag changes nothing.
    cancel.store(false);
    EXPECT_EQ(digest_files(root, std::span(files).first(0), DigestKind::Sha1, 2, &cancel).size(), 0u);
    write_file(tmp / files[0].text(), "abc");
    EXPECT_EQ(*digest_files(root, std::span(files).first(1), DigestKind::Sha1, 2, &cancel)[0], sha1_hex("abc"));
}

// A run held to one core (taskset) takes its digests on one thread.
TEST(DigestFiles, TheThreadCountFollowsTheCoresTheRunMayUse) {
    const unsigned all = digest_threads();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, kMaxDigestThreads);
    unsigned held = 0;
    std::thread([&] {
        cpu_set_t mine;
        CPU_ZERO(&mine);
        ASSERT_EQ(::sched_getaffinity(0, sizeof(mine), &mine), 0);
        int first = 0;
        while (!CPU_ISSET(first, &mine)) ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
        held = digest_threads();
    }).join();
    EXPECT_EQ(held, 1u);
}

}  // namespace
}  // namespace orvalis::core

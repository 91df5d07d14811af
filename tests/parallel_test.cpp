// The band runner: every item once, band numbers in line order, failures carried to the
// caller after every band has ended, calls from inside a band, and any thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel.h"

namespace {

using parallel::Threads;

// The count a program is given (TALVEX_THREADS), and the run's count that a scope holds.
TEST(Parallel, ThreadCountsFromTheSettingAndFromTheRunsScope) {
    EXPECT_EQ(parallel::threads_wanted("3"), 3);
    EXPECT_EQ(parallel::threads_wanted("1024"), 1024);
    for (const char* other : {"0", "-2", "1025", "many", ""}) EXPECT_EQ(parallel::threads_wanted(other), parallel::processors()) << other;
    EXPECT_EQ(parallel::threads_wanted(nullptr), parallel::processors());
    EXPECT_EQ(parallel::thread_count(), parallel::processors());
    {
        const Threads run(5);
        EXPECT_EQ(parallel::thread_count(), 5);
        {
            const Threads inner(2);
            EXPECT_EQ(parallel::thread_count(), 2);
        }
        EXPECT_EQ(parallel::thread_count(), 5);
    }
    EXPECT_EQ(parallel::thread_count(), parallel::processors());
}

TEST(Parallel, EveryLineOnceWithBandsInOrder) {
    for (const int threads : {1, 2, 3, 7}) {
        const Threads t(threads);
        for (const int lines : {0, 1, 5, 16, 17, 1000}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(lines) + " lines");
            std::vector<int> seen(static_cast<std::size_t>(lines), 0);
            const int bands = parallel::band_count(lines, 4);
            std::vector<std::pair<int, int>> range(static_cast<std::size_t>(bands), {-1, -1});
            parallel::for_bands(0, lines, 4, [&](int k, int b, int e) {
                range[static_cast<std::size_t>(k)] = {b, e};
                for (int i = b; i < e; ++i) ++seen[static_cast<std::size_t>(i)];
            });
            for (const int s : seen) EXPECT_EQ(s, 1);
            int next = 0;
            for (const auto& r : range) {
                EXPECT_EQ(r.first, next);
                next = r.second;
            }
            if (lines > 0) {
                EXPECT_EQ(next, lines);
            }
        }
    }
}

TEST(Parallel, FailureOfABandReachesTheCallerAfterEveryBandEnded) {
    const Threads t(4);
    std::atomic<int> ended{0};
    try {
        parallel::for_each(8, [&](int k) {
            ++ended;
            if (k == 2) throw std::bad_alloc();
            if (k == 5) throw std::runtime_error("band 5");
        });
        FAIL() << "no failure reached the caller";
    } catch (const std::bad_alloc&) {
        // The first failing band in order wins.
    }
    EXPECT_EQ(ended.load(), 8);
    // The pool is still usable afterwards.
    std::atomic<int> again{0};
    parallel::for_each(8, [&](int) { ++again; });
    EXPECT_EQ(again.load(), 8);
}

TEST(Parallel, BandsStartedFromInsideABandRunOnItsThread) {
    const Threads t(4);
    std::atomic<int> inner{0};
    parallel::for_each(4, [&](int) { parallel::for_each(10, [&](int) { ++inner; }); });
    EXPECT_EQ(inner.load(), 40);
}

}  // namespace

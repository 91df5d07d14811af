// The band runner: every item once, band numbers in line order, failures carried to the
// caller after every band has ended, calls from inside a band, and any thread count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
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

// Several bands a thread, so that a held-up thread leaves its share to the others; one band on
// one thread, and never more bands than items allow.
TEST(Parallel, SeveralBandsAThreadFromAQueue) {
    struct Case {
        int threads, items, min_band, bands;
    };
    const Case cases[] = {{1, 1000, 1, 1}, {2, 1000, 1, 8}, {7, 1000, 1, 28}, {7, 1000, 100, 10},
                          {7, 5, 1, 5},    {7, 0, 1, 0},    {15, 8000, 256, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.items) + " items");
        const Threads t(c.threads);
        EXPECT_EQ(parallel::band_count(c.items, c.min_band), c.bands);
    }
}

// The threads running the bands of one call have distinct numbers below the thread count, so
// that one accumulator a thread needs no lock; a thread outside the pool is 0.
TEST(Parallel, ThreadSlotsAreDistinctAmongTheBandsOfACall) {
    EXPECT_EQ(parallel::thread_slot(), 0);
    for (const int threads : {1, 2, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Threads t(threads);
        std::vector<std::atomic<int>> inside(static_cast<std::size_t>(threads));
        std::atomic<bool> shared{false};
        std::atomic<bool> out_of_range{false};
        std::vector<int64_t> counts(static_cast<std::size_t>(threads), 0);
        parallel::for_each(200, [&](int k) {
            const int s = parallel::thread_slot();
            if (s < 0 || s >= threads) {
                out_of_range = true;
                return;
            }
            if (inside[static_cast<std::size_t>(s)].fetch_add(1) != 0) shared = true;
            counts[static_cast<std::size_t>(s)] += k;
            inside[static_cast<std::size_t>(s)].fetch_sub(1);
        });
        EXPECT_FALSE(out_of_range);
        EXPECT_FALSE(shared);
        int64_t sum = 0;
        for (const int64_t c : counts) sum += c;
        EXPECT_EQ(sum, 199 * 200 / 2);
    }
}

// Two threads calling the runner at once (the model of one band beside the window pass of
// the one before) share its threads: every item of each call once, each call's threads
// with distinct slots, a failing item's error to its own caller only.
TEST(Parallel, CallsFromTwoThreadsAtOnceEachGetEveryItemOnce) {
    for (const int threads : {2, 3, 7}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const Threads t(threads);
        struct Caller {
            bool fails = false;
            bool missed = false;
            bool shared = false;
            int errors = 0;
        };
        auto calls = [threads](Caller& c, int salt) {
            for (int round = 0; round < 300; ++round) {
                const int n = 1 + (round * 7 + salt) % 97;
                std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
                std::vector<std::atomic<int>> inside(static_cast<std::size_t>(threads));
                try {
                    parallel::for_each(n, [&](int k) {
                        const std::size_t s = static_cast<std::size_t>(parallel::thread_slot());
                        if (inside[s].fetch_add(1) != 0) c.shared = true;
                        seen[static_cast<std::size_t>(k)].fetch_add(1);
                        inside[s].fetch_sub(1);
                        if (c.fails && k == n / 2) throw std::runtime_error("item");
                    });
                } catch (const std::runtime_error&) {
                    ++c.errors;
                }
                for (const std::atomic<int>& v : seen) {
                    if (v.load() != 1) c.missed = true;
                }
            }
        };
        Caller quiet;
        Caller failing;
        failing.fails = true;
        std::thread other([&] { calls(failing, 5); });
        calls(quiet, 0);
        other.join();
        for (const Caller* c : {&quiet, &failing}) {
            EXPECT_FALSE(c->missed);
            EXPECT_FALSE(c->shared);
        }
        EXPECT_EQ(quiet.errors, 0);
        EXPECT_EQ(failing.errors, 300);
    }
}

// Each thread first takes the items of its own share, then those left in the others': every
// item still runs once whatever the counts, and a thread held up on its first item leaves
// the rest of its share to the others (the call ends long before the thread's share would).
TEST(Parallel, ASharedOutQueueRunsEveryItemOnceAndAHeldUpThreadsShareGoesToTheOthers) {
    for (const int threads : {1, 2, 7, 15}) {
        const Threads t(threads);
        for (const int n : {1, 2, 3, 14, 15, 16, 61, 100}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(n) + " items");
            std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
            parallel::for_each(n, [&](int k) { seen[static_cast<std::size_t>(k)].fetch_add(1); });
            for (const std::atomic<int>& v : seen) EXPECT_EQ(v.load(), 1);
        }
    }
    const int threads = 4;
    const Threads t(threads);
    const int n = 40;
    std::vector<std::atomic<int>> by_slot(threads);
    std::atomic<bool> held{false};
    std::vector<std::atomic<int>> seen(static_cast<std::size_t>(n));
    parallel::for_each(n, [&](int k) {
        const int s = parallel::thread_slot();
        seen[static_cast<std::size_t>(k)].fetch_add(1);
        by_slot[static_cast<std::size_t>(s)].fetch_add(1);
        // The first item slot 1 takes holds it up as long as 40 items of others' work.
        const bool hold = s == 1 && !held.exchange(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(hold ? 200 : 5));
    });
    for (const std::atomic<int>& v : seen) EXPECT_EQ(v.load(), 1);
    // Slot 1's share is 10 items: held up for 200 ms, it ran at most a few of them.
    if (held) {
        EXPECT_LE(by_slot[1].load(), 3);
    }
    int total = 0;
    for (const std::atomic<int>& c : by_slot) total += c.load();
    EXPECT_EQ(total, n);
}

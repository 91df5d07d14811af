// Short of memory with several threads: a whole run of the real program under an address
// space too small for it ends with the "Not enough memory" message and status 1, never
// with an abort (a thread that could not start, or a band that could not get its memory,
// used to end the program with std::terminate).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "run_helpers.h"

using testing_support::TempRoot;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's shadow memory needs terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

// A basin of `lines` x `cols`: a network of diagonal and straight lines over a 16-bit ramp.
void write_basin(const TempRoot& root, int lines, int cols) {
    std::string net(static_cast<std::size_t>(lines) * cols, '\0');
    std::string dem;
    dem.reserve(net.size() * 2);
    for (int i = 0; i < lines; ++i) {
        for (int j = 0; j < cols; ++j) {
            if (i % 37 == 5 || (i + j) % 53 == 0) net[static_cast<std::size_t>(i) * cols + j] = static_cast<char>(255);
            const int z = 100 + (i * 7 + j * 3) % 900;
            dem += static_cast<char>(z & 255);
            dem += static_cast<char>(z >> 8);
        }
    }
    const std::string sz = std::to_string(lines) + "\n" + std::to_string(cols) + "\n";
    root.write("b/net.raw", net);
    root.write("b/net.txt", sz + "1\n0\n255\n10\n");
    root.write("b/dem_m2.raw", dem);
    root.write("b/dem_m2.txt", sz + "2\n100\n999\n10\n");
}

struct Ended {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
};

// The program with `answers`, TALVEX_THREADS=8 and at most `mb` megabytes of address space.
Ended run_limited(const std::string& root, const std::string& answers, long mb) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[1]);
        ::close(out[0]);
        const rlim_t bytes = static_cast<rlim_t>(mb) << 20;
        const rlimit lim{bytes, bytes};
        ::setrlimit(RLIMIT_AS, &lim);
        ::setenv("TALVEX_ROOT", root.c_str(), 1);
        ::setenv("TALVEX_THREADS", "8", 1);
        ::execl(TALVEX_BINARY, TALVEX_BINARY, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) {
    }
    ::close(in[1]);
    Ended e;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) e.out.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return e;
}

}  // namespace

TEST(MemoryLimit, EveryTreatmentEndsWithTheMessageWhenMemoryIsShort) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    write_basin(root, 1500, 1500);
    const char* const treatments[] = {
        "0 255 1 1 1 1 25 1 1",  // moving window, raw
        "0 255 1 1 0 0 25 1 1",  // quadrants, raw, normalised images
        "2 255 0 25 1 0 0",      // river length, ASCII
    };
    int short_runs = 0;
    for (const char* t : treatments) {
        for (const long mb : {24L, 40L, 64L, 96L, 160L, 250L}) {
            SCOPED_TRACE(std::string(t) + " under " + std::to_string(mb) + " MB");
            const Ended e = run_limited(root.path(), std::string("b net 0 dem 0 0 0 r1 ") + t + "\n", mb);
            ASSERT_TRUE(e.status == 0 || e.status == 1) << "status " << e.status << "\n" << e.out;
            if (e.status == 1) {
                ++short_runs;
                EXPECT_NE(e.out.find("Not enough memory"), std::string::npos) << e.out;
            }
        }
    }
    EXPECT_GT(short_runs, 0);  // the limits do reach the program
}

// A range wider than the basin leaves no window anywhere, so no line needs another: the
// river-length passes hold a round of lines. They held every line of the image up to range
// 2^29 (about 1 KB a line: "Not enough memory" here under 150 MB), and one line beyond.
TEST(MemoryLimit, ARangeWiderThanTheBasinHoldsNoMoreThanARoundOfLines) {
    if (kSanitized) GTEST_SKIP() << "address-space limits and the sanitizer's shadow memory do not mix";
    TempRoot root;
    write_basin(root, 200000, 3);
    for (const char* t : {"0 255 0 536870877 1 1", "2 255 0 1073741823 1 0 0"}) {
        SCOPED_TRACE(t);
        const Ended e = run_limited(root.path(), std::string("b net 0 dem 0 0 0 r1 ") + t + "\n", 150);
        EXPECT_EQ(e.status, 0) << e.out.substr(e.out.size() > 2000 ? e.out.size() - 2000 : 0);
    }
}

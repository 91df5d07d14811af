// GDAL's errors in a command-line run: short of memory, or failing fatally, on any thread,
// GDAL ends the run at once with the program's message and status 1, the outputs not yet
// complete removed; it never aborts (GDAL aborts once the handler of a fatal error returns)
// and never goes back into GDAL, which then waited forever. Other failures are left to the
// caller, who names the file. Each case runs in a child process, which it ends.
#include <gtest/gtest.h>

#include <cpl_error.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "gdal_io.h"
#include "interrupt.h"

#include "support/temp_root.h"

namespace {

struct Ended {
    int status = -1;  // exit status, or 128 + signal
    std::string err;
};

// `child` in a child process whose standard error is captured; the child ends with status 0
// when `child` returns.
template <typename F>
Ended in_child(F child) {
    int err[2];
    if (::pipe(err) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        child();
        ::_exit(0);
    }
    ::close(err[1]);
    Ended e;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) e.err.append(buf, static_cast<std::size_t>(n));
    ::close(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return e;
}

}  // namespace

TEST(GdalErrors, ShortOfMemoryOrFatalGdalEndsTheRunWithTheMessageOnAnyThread) {
    testing_support::TempRoot root;
    struct Case {
        const char* what;
        CPLErr cls;
        CPLErrorNum no;
        const char* message;
        bool on_a_thread;
        int status;
        std::string says;  // standard error
    };
    const std::vector<Case> cases = {
        {"fatal: an allocation", CE_Fatal, CPLE_OutOfMemory, "CPLMalloc(): Out of memory allocating 10 bytes.", false, 1,
         "new_talvex: Not enough memory to go on (GDAL: CPLMalloc(): Out of memory allocating 10 bytes.)\n"},
        {"fatal on the read-ahead thread", CE_Fatal, CPLE_OutOfMemory, "CPLMalloc(): Out of memory allocating 10 bytes.",
         true, 1, "new_talvex: Not enough memory to go on (GDAL: CPLMalloc(): Out of memory allocating 10 bytes.)\n"},
        {"fatal, memory said in words", CE_Fatal, CPLE_AppDefined, "CPLGetTLSList() failed to allocate TLS list!", true,
         1, "new_talvex: Not enough memory to go on (GDAL: CPLGetTLSList() failed to allocate TLS list!)\n"},
        {"a failed allocation GDAL would return from", CE_Failure, CPLE_OutOfMemory,
         "./gcore/gdalrasterblock.cpp, 1108: cannot allocate 262144 bytes", true, 1,
         "new_talvex: Not enough memory to go on (GDAL: ./gcore/gdalrasterblock.cpp, 1108: cannot allocate 262144 "
         "bytes)\n"},
        {"fatal, another cause", CE_Fatal, CPLE_AppDefined, "a mutex could not be made", false, 1,
         "new_talvex: GDAL cannot go on: a mutex could not be made\n"},
        {"a failure left to the caller", CE_Failure, CPLE_OpenFailed, "dem.tif: No such file or directory", true, 0, ""},
        {"a warning", CE_Warning, CPLE_AppDefined, "TIFFReadDirectory: unknown field", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string unfinished = root.file("r_talvex1.tif");
        const std::string finished = root.file("r_info.txt");
        root.write("r_talvex1.tif", "half a file");
        root.write("r_info.txt", "a whole file");
        const Ended e = in_child([&] {
            gdal_start();
            platform::IncompleteOutput writing(unfinished);
            auto report = [&] { CPLError(c.cls, c.no, "%s", c.message); };
            if (c.on_a_thread) {
                std::thread t(report);
                t.join();
            } else {
                report();
            }
            // The run goes on and completes the file (an output dropped unfinished is removed).
            writing.done();
        });
        EXPECT_EQ(e.status, c.status) << e.err;
        EXPECT_EQ(e.err, c.says);
        EXPECT_EQ(root.exists("r_talvex1.tif"), c.status == 0) << "an unfinished output is removed, and only then";
        EXPECT_TRUE(root.exists("r_info.txt"));
    }
}

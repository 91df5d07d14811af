// TALVEX_THREADS set for one scope (the thread count the band runner uses), then restored.
#ifndef TALVEX_TESTS_THREAD_COUNT_H
#define TALVEX_TESTS_THREAD_COUNT_H

#include <cstdlib>
#include <string>

namespace testing_support {

class ScopedThreads {
public:
    explicit ScopedThreads(int n) {
        if (const char* old = std::getenv("TALVEX_THREADS")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("TALVEX_THREADS", std::to_string(n).c_str(), 1);
    }
    ~ScopedThreads() {
        if (had_) {
            ::setenv("TALVEX_THREADS", old_.c_str(), 1);
        } else {
            ::unsetenv("TALVEX_THREADS");
        }
    }
    ScopedThreads(const ScopedThreads&) = delete;
    ScopedThreads& operator=(const ScopedThreads&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

}  // namespace testing_support

#endif

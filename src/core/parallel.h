// The band runner: work split into bands of lines (or of columns), run on a pool of threads
// that lives for the whole run. How many threads is the run's to say (Threads below): its
// face holds the count it was given for the length of the run.
//
// Results never depend on the number of threads: callers give each band its own slot of
// results and merge them in band order, or keep one accumulator a thread (thread_slot) for
// what no order changes. A band that throws does not take the program down:
// every band still ends, and the failure of the first failing band (in band order) is
// rethrown to the caller. When threads cannot be created (a process limit, short memory), the
// caller runs the bands itself.
#ifndef TALVEX_PARALLEL_H
#define TALVEX_PARALLEL_H

#include <functional>

namespace parallel {

// The processors this process may run on (a container or taskset may allow fewer than the
// machine has).
int processors();

// The thread count a program is given by `setting` (TALVEX_THREADS, which the programs'
// entries read once): a whole number from 1 to 1024, else processors().
int threads_wanted(const char* setting);

// Threads the bands use: those of the innermost Threads that lives, else processors().
int thread_count();

// While it lives, the bands started anywhere in the process run on `threads` threads (at
// least 1): a run's count, given by its face. Scopes nest, the innermost holding.
class Threads {
public:
    explicit Threads(int threads);
    ~Threads();
    Threads(const Threads&) = delete;
    Threads& operator=(const Threads&) = delete;

private:
    int was_;
};

// The number of bands for_bands makes of n items, each at least min_band long: with more
// than one thread, up to four bands a thread, taken from a queue, so that a thread the system
// holds up (a busy machine) leaves its share to the others instead of stalling the call; one
// band on one thread. Callers that keep a state per part of their items (strips of columns)
// size them by it too.
int band_count(int n, int min_band);

// The calling thread's number among the threads of the band runner, 0 .. thread_count() − 1:
// the threads running the bands of one call have distinct numbers, so that a caller can keep
// one accumulator a thread for a whole pass and merge them once at its end (sums of integers,
// which no order changes). A thread outside the runner's pool is 0, whether it calls the bands
// or runs them itself: two such threads calling at once both run bands as 0, so that one
// accumulator a thread serves the bands of one caller only.
int thread_slot();

// Calls f(t, b, e) for the contiguous bands [b, e) covering [begin, end), band t numbered
// 0 .. band_count − 1 in order; returns when all are done. Called from inside a band, it
// runs its bands on the calling thread.
void for_bands(int begin, int end, int min_band, const std::function<void(int, int, int)>& f);

// Calls f(k) for k = 0 .. n − 1, as many at a time as there are threads: each thread first
// takes the items of its own contiguous share (thread_slot), then those left in the others',
// so that call after call the same items mostly run on the same thread, its caches still
// holding their state (a strip of columns), and a held-up thread's items go to the others.
// Several threads may call at once (the model of one band beside the window pass of the one
// before): the pool's threads take from the oldest call with items left, each caller only
// from its own.
void for_each(int n, const std::function<void(int)>& f);

// While it lives, the bands the calling thread starts run on that thread alone (a helper
// thread that must not take the pool from the work).
class Inline {
public:
    Inline();
    ~Inline();
    Inline(const Inline&) = delete;
    Inline& operator=(const Inline&) = delete;

private:
    bool was_;
};

}  // namespace parallel

#endif

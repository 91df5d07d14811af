// The thread counts that kernels and whole runs are tried at, and the scope that sets a
// run's thread count.
#ifndef TALVEX_TESTS_SUPPORT_THREADS_H
#define TALVEX_TESTS_SUPPORT_THREADS_H

#include "parallel.h"

// The run's thread count for one scope.
using Threads = parallel::Threads;

constexpr int kThreadCounts[] = {1, 2, 3, 7};

#endif

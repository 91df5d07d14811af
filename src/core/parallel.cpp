// The band runner; see parallel.h.
#include "parallel.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace parallel {

namespace {

thread_local bool inside_band = false;
// Worker k of the pool is k; every other thread 0.
thread_local int slot_of_thread = 0;

// Bands a thread when more than one thread runs: enough that a held-up thread's share is
// taken by the others, few enough that each band still holds a good run of work.
constexpr int kBandsPerThread = 4;

// Workers wait for a job, take its tasks one at a time with the caller, and report when the
// last task is done. Each task's failure is kept in its own slot. Several callers may hold
// jobs at once (the model of one band beside the window pass of the one before): a worker
// takes from the oldest job that has tasks left, a caller only from its own, so that the
// threads running one job's tasks still have distinct slots.
class Pool {
public:
    explicit Pool(int threads) {
        try {
            for (int k = 1; k < threads; ++k) workers_.emplace_back([this, k] {
                slot_of_thread = k;
                work();
            });
        } catch (...) {
            // Fewer threads than wished (a process limit, short memory): the caller and the
            // workers that did start share the tasks.
        }
    }
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& w : workers_) w.join();
    }

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs f(0 .. n−1) on the caller and the workers.
    void run(int n, const std::function<void(int)>& f, std::vector<std::exception_ptr>& failed) {
        Job job;
        job.f = &f;
        job.failed = &failed;
        job.left = n;
        job.queues = static_cast<int>(std::min(n, threads()));
        job.queue.reset(new Queue[static_cast<std::size_t>(job.queues)]);
        for (int q = 0; q < job.queues; ++q) {
            job.queue[static_cast<std::size_t>(q)].next.store(static_cast<int>(static_cast<int64_t>(n) * q / job.queues));
            job.queue[static_cast<std::size_t>(q)].end = static_cast<int>(static_cast<int64_t>(n) * (q + 1) / job.queues);
        }
        {
            const std::lock_guard<std::mutex> lock(m_);
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        const int finished = take_tasks(job);
        std::unique_lock<std::mutex> lock(m_);
        // Every task is taken: no worker may pick the job up from here on.
        forget(job);
        job.left -= finished;
        done_.wait(lock, [&] { return job.left == 0 && job.busy == 0; });
    }

private:
    // The tasks [next, end) of one thread's share, on a cache line of its own.
    struct alignas(64) Queue {
        std::atomic<int> next{0};
        int end = 0;
    };

    struct Job {
        const std::function<void(int)>* f = nullptr;
        std::vector<std::exception_ptr>* failed = nullptr;
        // Thread slot q first takes the tasks of its own queue q % queues, a contiguous share,
        // then those left in the others: call after call, the same tasks (strips of columns,
        // their state) mostly go to the same thread, whose caches still hold that state,
        // and a held-up thread's share is still taken by the others.
        int queues = 0;
        std::unique_ptr<Queue[]> queue;
        int left = 0;  // tasks not yet done (under m_)
        int busy = 0;  // workers taking its tasks (under m_)
    };

    // Takes the job's tasks until none is left; how many this thread did.
    static int take_tasks(Job& job) {
        const bool was_inside = inside_band;
        inside_band = true;
        int finished = 0;
        const int own = slot_of_thread % job.queues;
        for (int q = 0; q < job.queues; ++q) {
            Queue& from = job.queue[static_cast<std::size_t>((own + q) % job.queues)];
            for (;;) {
                if (from.next.load(std::memory_order_relaxed) >= from.end) break;
                const int k = from.next.fetch_add(1);
                if (k >= from.end) break;
                try {
                    (*job.f)(k);
                } catch (...) {
                    (*job.failed)[static_cast<std::size_t>(k)] = std::current_exception();
                }
                ++finished;
            }
        }
        inside_band = was_inside;
        return finished;
    }

    // Under m_: the job off the list of those with tasks to take.
    void forget(Job& job) {
        const auto at = std::find(jobs_.begin(), jobs_.end(), &job);
        if (at != jobs_.end()) jobs_.erase(at);
    }

    void work() {
        for (;;) {
            Job* job = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
                if (stop_) return;
                job = jobs_.front();
                ++job->busy;
            }
            const int finished = take_tasks(*job);
            const std::lock_guard<std::mutex> lock(m_);
            forget(*job);
            job->left -= finished;
            --job->busy;
            if (job->left == 0 && job->busy == 0) done_.notify_all();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<Job*> jobs_;  // oldest first
    bool stop_ = false;
};

// The count of the innermost Threads; 0: none lives.
std::atomic<int> scoped_threads{0};

std::mutex pool_mutex;
Pool* the_pool = nullptr;
int pool_threads = 0;

// A forked child has none of the parent's workers: it starts a pool of its own when it needs
// one (the parent's is left alone, its locks may be held).
void forget_pool_in_child() {
    the_pool = nullptr;
    pool_threads = 0;
    new (&pool_mutex) std::mutex();
}

struct ForkGuard {
    ForkGuard() { pthread_atfork(nullptr, nullptr, forget_pool_in_child); }
};

Pool* pool_for(int threads) {
    static ForkGuard guard;
    const std::lock_guard<std::mutex> lock(pool_mutex);
    if (the_pool == nullptr || pool_threads != threads) {
        // A pool of another size (another run's count, tests) is replaced; the old one is
        // idle, since callers hold no pool between calls.
        delete the_pool;
        the_pool = nullptr;
        try {
            the_pool = new Pool(threads);
            pool_threads = threads;
        } catch (...) {
            the_pool = nullptr;
            pool_threads = 0;
        }
    }
    return the_pool;
}

}  // namespace

int processors() {
    static const int available = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
        const unsigned hw = std::thread::hardware_concurrency();
        return hw == 0 ? 1 : static_cast<int>(hw);
    }();
    return available;
}

int threads_wanted(const char* setting) {
    if (setting != nullptr) {
        const long n = std::strtol(setting, nullptr, 10);
        if (n > 0 && n <= 1024) return static_cast<int>(n);
    }
    return processors();
}

int thread_count() {
    const int n = scoped_threads.load();
    return n > 0 ? n : processors();
}

Threads::Threads(int threads) : was_(scoped_threads.exchange(std::max(1, threads))) {}
Threads::~Threads() { scoped_threads.store(was_); }

int band_count(int n, int min_band) {
    if (n <= 0) return 0;
    const int threads = thread_count();
    const int most = threads > 1 ? static_cast<int>(std::min<int64_t>(int64_t{threads} * kBandsPerThread, n)) : 1;
    return std::min(most, std::max(1, n / std::max(1, min_band)));
}

int thread_slot() { return slot_of_thread; }

void for_each(int n, const std::function<void(int)>& f) {
    if (n <= 0) return;
    std::vector<std::exception_ptr> failed(static_cast<std::size_t>(n));
    const int threads = thread_count();
    bool ran = false;
    if (n > 1 && threads > 1 && !inside_band) {
        Pool* p = pool_for(threads);
        if (p != nullptr && p->threads() > 1) {
            p->run(n, f, failed);
            ran = true;
        }
    }
    if (!ran) {
        for (int k = 0; k < n; ++k) {
            try {
                f(k);
            } catch (...) {
                failed[static_cast<std::size_t>(k)] = std::current_exception();
            }
        }
    }
    for (const std::exception_ptr& e : failed) {
        if (e) std::rethrow_exception(e);
    }
}

Inline::Inline() : was_(inside_band) { inside_band = true; }
Inline::~Inline() { inside_band = was_; }

void for_bands(int begin, int end, int min_band, const std::function<void(int, int, int)>& f) {
    const int n = end - begin;
    if (n <= 0) return;
    const int bands = band_count(n, min_band);
    auto bound = [&](int t) { return begin + static_cast<int>(static_cast<int64_t>(n) * t / bands); };
    for_each(bands, [&](int t) { f(t, bound(t), bound(t + 1)); });
}

}  // namespace parallel

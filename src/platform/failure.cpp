// Failed runs; see failure.h.
#include "failure.h"

#include <exception>
#include <new>

#include "console.h"

namespace platform {

void fail(const std::string& message) { throw RunFailure{message}; }

void end_failed_run() { throw RunFailure{}; }

// The catch order matters: RunFailure is no std::exception, and bad_alloc is one, so it must come
// before the general handler to get its own message. An empty RunFailure message shows nothing but
// still yields status 1.
int guarded_run(Console& console, const std::function<void()>& body) {
    try {
        body();
        return 0;
    } catch (const RunFailure& f) {
        if (!f.message.empty()) console.failure(f.message);
    } catch (const std::bad_alloc&) {
        console.failure("Not enough memory to go on");
    } catch (const std::exception& e) {
        console.failure(std::string("Internal error: ") + e.what());
    } catch (...) {
        console.failure("Internal error");
    }
    return 1;
}

}  // namespace platform

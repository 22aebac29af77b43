// Counts the threads the test program starts by standing in for
// pthread_create, through which every thread of it is made (std::thread's,
// TakThreads', JUCE's, the libraries'), and fails a test marked
// single-threaded (SingleThreaded.h), or any test of a program marked so
// (PEVREL_SINGLE_THREADED_PROGRAM, set by pevrel_add_tests), that started
// one between its start and its end.
#include "SingleThreaded.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

std::atomic<uint64_t> gThreadsStarted{0};
/// The running test called markSingleThreaded().
std::atomic<bool> gMarked{false};

class cSingleThreadedCheck final : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo&) override
    {
        gMarked.store(false);
        fStartedBefore = gThreadsStarted.load();
    }

    // End events reach the listeners in reverse order, so this runs before
    // the printer's: the failure counts, and shows, as the test's own.
    void OnTestEnd(const testing::TestInfo& iTest) override
    {
        const bool program = std::getenv("PEVREL_SINGLE_THREADED_PROGRAM") != nullptr;
        const uint64_t started = gThreadsStarted.load() - fStartedBefore;
        if ((!gMarked.load() && !program) || started == 0)
            return;
        ADD_FAILURE_AT(iTest.file(), iTest.line())
            << "the test started " << started << " thread(s), but "
            << (program ? "its program is marked SINGLE_THREADED (tests/CMakeLists.txt)"
                        : "it is marked PEVREL_SINGLE_THREADED")
            << ", which ThreadSanitizer's build skips: drop the mark, so that build runs it";
    }

private:
    uint64_t fStartedBefore = 0;
};

const bool kCheckAdded = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new cSingleThreadedCheck);
    return true;
}();

using tCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

} // namespace

namespace PevrelTest {

void markSingleThreaded()
{
    gMarked.store(true);
}

} // namespace PevrelTest

// The program's own definition comes first in the dynamic linker's search,
// so the C++ runtime's and JUCE's calls arrive here; the C library's (or a
// sanitizer's) comes next.
extern "C" int pthread_create(pthread_t* oThread, const pthread_attr_t* iAttributes, void* (*iStart)(void*),
                              void* iArgument)
{
    static const auto next = reinterpret_cast<tCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    gThreadsStarted.fetch_add(1);
    return next(oThread, iAttributes, iStart, iArgument);
}

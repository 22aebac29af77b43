#pragma once
// Marks a test whose code never meets a second thread, as the first
// statement of its body:
//   PEVREL_SINGLE_THREADED("every plug runs on the test's thread");
// ThreadSanitizer reports only what two threads do, so its build skips the
// test, with the reason; a file whose every test is marked is left out of
// that build altogether (pevrel_add_tests, cmake/Pevrel.cmake). Every other
// build holds the test to the mark: one that starts a thread, in its fixture
// or its body, fails (ThreadStarts.cpp), so a mark cannot go on hiding a
// test that became threaded. A marked test runs none of the project's
// programs either: their threads (pevrel-render has some) are out of this
// check's sight, and ThreadSanitizer's build instruments them.
#include <gtest/gtest.h>

namespace PevrelTest {

/// The running test is held to the single-threaded mark.
void markSingleThreaded();

} // namespace PevrelTest

#if defined(__SANITIZE_THREAD__)
#define PEVREL_SINGLE_THREADED(iWhy) GTEST_SKIP() << "single-threaded, nothing for ThreadSanitizer: " << (iWhy)
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PEVREL_SINGLE_THREADED(iWhy) GTEST_SKIP() << "single-threaded, nothing for ThreadSanitizer: " << (iWhy)
#endif
#endif
#if !defined(PEVREL_SINGLE_THREADED)
#define PEVREL_SINGLE_THREADED(iWhy) PevrelTest::markSingleThreaded()
#endif

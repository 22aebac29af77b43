#pragma once
// Tests that need a second process start this test binary again
// (/proc/self/exe) on one child test, which does its part only when the
// environment variable the parent adds is set; the two meet through files.
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace PevrelTest {

/// Starts this test binary on the one test iFilter names ("Suite.Test"),
/// with the current environment plus iVariable=iValue; -1 on failure.
pid_t spawnTestChild(const std::string& iFilter, const std::string& iVariable, const std::string& iValue);
/// The same with several variables added.
pid_t spawnTestChild(const std::string& iFilter, const std::vector<std::pair<std::string, std::string>>& iVariables);
/// Waits for the child's end; its waitpid status.
int waitForChild(pid_t iChild);
/// Polls every 10 ms until the file exists or iTimeoutMs passed.
bool waitForFile(const std::string& iPath, int iTimeoutMs = 20000);

} // namespace PevrelTest

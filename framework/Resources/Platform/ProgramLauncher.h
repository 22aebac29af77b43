#pragma once
// Starting programs and opening files and web addresses in the desktop's
// programs. Always an argument vector handed to the program itself: no shell
// ever sees the text, so nothing in a name or a parameter is interpreted.
#include <string>
#include <vector>

class iProgramLauncher
{
public:
    virtual ~iProgramLauncher() = default;
    /// Starts iArguments[0] with iArguments as its argument vector and does
    /// not wait for it to end. iSearchPath: look the program up in PATH
    /// (otherwise it is a full path). Returns 0 once the program runs, else
    /// the errno value of the failure.
    virtual int start(const std::vector<std::string>& iArguments, bool iSearchPath) = 0;
};

/// posix_spawn; each started program is reaped by a small waiting thread so
/// no zombie stays behind.
class cPosixProgramLauncher final : public iProgramLauncher
{
public:
    int start(const std::vector<std::string>& iArguments, bool iSearchPath) override;
};

/// Splits a parameter text into arguments: blanks and tabs separate, double
/// quotes group (a doubled quote inside quotes is one quote character).
/// Nothing else is special.
std::vector<std::string> splitParameters(const std::string& iParameters);

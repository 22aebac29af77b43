#pragma once
// The framework's own exceptions. Every one made from a message writes
// "Exception: <message>" to the trace log at once, even if it is handled later.
#include <exception>
#include <stdexcept>
#include <string>

class xKWException : public std::exception
{
public:
    explicit xKWException(const char* message);
    explicit xKWException(const std::string& message);
    xKWException(const xKWException& other) = default; // copies trace nothing
    ~xKWException() override = default;
    const char* what() const noexcept override { return fMessage.c_str(); }

protected:
    std::string fMessage;
};

/// Reading past the end of the data.
class xKWEOFException : public xKWException
{
public:
    using xKWException::xKWException;
    xKWEOFException(const xKWEOFException& other) = default;
};

/// Malformed input data.
class xKWFormatException : public xKWException
{
public:
    using xKWException::xKWException;
    xKWFormatException(const xKWFormatException& other) = default;
};

/// The byte readers' and writers' own exception; its text never varies.
class xEOFException : public std::runtime_error
{
public:
    xEOFException() : std::runtime_error("End of file error") {}
};

// kvplay's own errors, apart from the engine's (KvRef::EngineError, a track
// file it cannot take): each is one line, ready to be shown as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace KvPlay {

// The command line asks for something kvplay does not do: an unknown option,
// a value out of range, options that contradict each other or the session.
// Exit code 1.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

// An output file: "<path>: cannot be created|written|replaced: <reason>".
// Exit code 1 when it is told before the run, 5 once the run has begun.
class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace KvPlay

// The one error type of the reference engine's host-side API: a message that
// names the file and the reason, ready to be shown to a person as it is.
// COM methods never let it out; they map it to an HRESULT.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace KvRef {

class EngineError : public std::runtime_error {
public:
    explicit EngineError(const std::string& message) : std::runtime_error(message) {}
};

// "name: reason", the shape of every file message.
inline EngineError FileError(const std::string& name, const std::string& reason) {
    return EngineError(name + ": " + reason);
}

// Where a reader of files sends what it plays past but the user should hear
// of ("<name>: <what>", one line each). An empty sink drops them.
using WarningSink = std::function<void(const std::string&)>;

} // namespace KvRef

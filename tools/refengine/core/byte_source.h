// Random-access bytes of one input: a file on disk, read as it is needed, or
// an image in memory. The engine reads headers and the audio it plays
// through this, never a whole file.
//
// Pure code: the standard library only. Paths: std::filesystem::path carries
// any Unicode name (its wide form on Windows); the narrow overload opens the
// name as the platform's narrow API takes it.
//
// Thread safety: ReadAt may be called from any number of threads at once; a
// file source serialises them on its own lock (one seek and read each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KvRef {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The name messages use for this input (a path as given, UTF-8).
    const std::string& Name() const { return m_name; }
    // Bytes in the input when it was opened.
    uint64_t Size() const { return m_cbSize; }
    // Copies cb bytes from offset to pb; EngineError "<name>: cannot be read
    // ..." when they are not all there (an I/O error, or a file that has
    // shrunk since it was opened).
    virtual void ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const = 0;
    // ReadAt into a vector of cb bytes.
    std::vector<uint8_t> Read(uint64_t offset, size_t cb) const;

protected:
    ByteSource(std::string name, uint64_t cbSize) : m_name(std::move(name)), m_cbSize(cbSize) {}
    // The one message of a failed read.
    [[noreturn]] void ThrowReadFailure(uint64_t offset, size_t cb) const;

private:
    const std::string m_name;
    const uint64_t m_cbSize;
};

// Bytes held in memory: an image the source owns, or a view of bytes the
// caller keeps alive for the source's lifetime.
class MemorySource final : public ByteSource {
public:
    MemorySource(std::string name, std::vector<uint8_t> bytes);
    MemorySource(std::string name, const uint8_t* pb, size_t cb);
    void ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const override;

private:
    const std::vector<uint8_t> m_owned;
    const uint8_t* const m_pb;
};

// A file opened for reading; EngineError "<name>: cannot be opened: <the
// system's reason>" when it cannot be (at the process's open-file limit
// with how many file sources are open). The file stays open while the
// source lives.
class FileSource final : public ByteSource {
public:
    // Messages call the file by path.u8string(), or by narrowPath as given.
    static std::shared_ptr<FileSource> Open(const std::filesystem::path& path);
    static std::shared_ptr<FileSource> Open(const std::string& narrowPath);

    FileSource(std::unique_ptr<std::ifstream> in, std::string name, uint64_t cbSize);
    ~FileSource() override;
    void ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const override;

private:
    mutable std::mutex m_lock;
    const std::unique_ptr<std::ifstream> m_pIn; // guarded by m_lock: position and state
};

} // namespace KvRef

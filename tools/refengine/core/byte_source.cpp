#include "refengine/core/byte_source.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "refengine/core/engine_error.h"

namespace KvRef {
namespace {

// File sources alive in the process: each holds its file open.
std::atomic<uint64_t> g_openFiles{0};

// How many files this process's sources hold, for a refusal at the
// open-file limit.
std::string OpenFilesNote() {
    return std::to_string(g_openFiles.load()) +
           " track files are open, each WAV track keeps its file open while it plays";
}

// Why an open failed, as the system says it (errno, cleared before the
// open, so a reason left over from an earlier call is never shown). At the
// open-file limit also how many files the sources here hold. A C runtime
// that runs out of streams may fail an open of a file that is there without
// a reason (Wine's does): then that is said, with the same count.
std::string OpenFailure(int error, bool bIsFile) {
    if (error == EMFILE) {
        return std::string("cannot be opened: ") + std::strerror(error) +
               " (the process may open no more files; " + OpenFilesNote() + ")";
    }
    if (error != 0) {
        return std::string("cannot be opened: ") + std::strerror(error);
    }
    if (bIsFile && g_openFiles.load() != 0) {
        return "cannot be opened, though it is there, and the system gives no reason (" +
               OpenFilesNote() +
               ": likely the process's limit on open files, 512 by default "
               "in the C runtime of Windows)";
    }
    return "cannot be opened";
}

// Opens path (a std::filesystem::path or a narrow name) for reading.
template <class Path> std::unique_ptr<std::ifstream> OpenStream(const Path& path, int* pError) {
    errno = 0;
    auto in = std::make_unique<std::ifstream>(path, std::ios::binary);
    *pError = *in ? 0 : errno;
    return in;
}

// The size of an open stream, leaving it at the start; fails as "opened".
std::shared_ptr<FileSource> Adopt(std::unique_ptr<std::ifstream> in, int error,
                                  const std::filesystem::path& path, const std::string& name) {
    if (!*in) {
        std::error_code ec;
        throw FileError(name, OpenFailure(error, std::filesystem::is_regular_file(path, ec)));
    }
    in->seekg(0, std::ios::end);
    std::streamoff end = in->tellg();
    if (!*in || end < 0) {
        throw FileError(name, "cannot be opened (its size cannot be read)");
    }
    in->seekg(0, std::ios::beg);
    return std::make_shared<FileSource>(std::move(in), name, static_cast<uint64_t>(end));
}

// Some systems open a folder for reading like a file; its "bytes" are no
// input.
void RefuseDirectory(const std::filesystem::path& path, const std::string& name) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        throw FileError(name, "cannot be opened: it is a folder, not a file");
    }
}

} // namespace

std::vector<uint8_t> ByteSource::Read(uint64_t offset, size_t cb) const {
    std::vector<uint8_t> out(cb);
    ReadAt(offset, cb, out.data());
    return out;
}

void ByteSource::ThrowReadFailure(uint64_t offset, size_t cb) const {
    throw FileError(m_name, "cannot be read: " + std::to_string(cb) + " bytes at offset " +
                                std::to_string(offset) + " are not there (" +
                                std::to_string(m_cbSize) + " bytes when opened)");
}

MemorySource::MemorySource(std::string name, std::vector<uint8_t> bytes)
    : ByteSource(std::move(name), bytes.size()), m_owned(std::move(bytes)), m_pb(m_owned.data()) {}

MemorySource::MemorySource(std::string name, const uint8_t* pb, size_t cb)
    : ByteSource(std::move(name), cb), m_pb(pb) {}

void MemorySource::ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const {
    if (offset > Size() || cb > Size() - offset) {
        ThrowReadFailure(offset, cb);
    }
    if (cb != 0) {
        std::memcpy(pb, m_pb + offset, cb);
    }
}

std::shared_ptr<FileSource> FileSource::Open(const std::filesystem::path& path) {
    RefuseDirectory(path, path.u8string());
    int error = 0;
    auto in = OpenStream(path, &error);
    return Adopt(std::move(in), error, path, path.u8string());
}

std::shared_ptr<FileSource> FileSource::Open(const std::string& narrowPath) {
    // The check reads the name as a path's narrow form, which may fail for a
    // name in another encoding: then only the open below judges it.
    std::filesystem::path path;
    try {
        path = std::filesystem::path(narrowPath);
    } catch (const std::exception&) {
    }
    RefuseDirectory(path, narrowPath);
    int error = 0;
    auto in = OpenStream(narrowPath.c_str(), &error);
    return Adopt(std::move(in), error, path, narrowPath);
}

FileSource::FileSource(std::unique_ptr<std::ifstream> in, std::string name, uint64_t cbSize)
    : ByteSource(std::move(name), cbSize), m_pIn(std::move(in)) {
    ++g_openFiles;
}

FileSource::~FileSource() {
    --g_openFiles;
}

void FileSource::ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const {
    if (cb == 0) {
        return;
    }
    if (offset > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max()) ||
        cb > static_cast<size_t>(std::numeric_limits<std::streamsize>::max())) {
        ThrowReadFailure(offset, cb);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_pIn->clear();
    m_pIn->seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    m_pIn->read(reinterpret_cast<char*>(pb), static_cast<std::streamsize>(cb));
    if (static_cast<size_t>(m_pIn->gcount()) != cb) {
        ThrowReadFailure(offset, cb);
    }
}

} // namespace KvRef

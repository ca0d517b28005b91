/*
 * Streams output through a buffered C file, with path and error-text helpers beside it. The
 * constructor picks a temporary file or the device itself, BeginWav lays down a header whose sizes
 * are still zero, Write appends and counts bytes, Close seeks back to fill in the sizes, and
 * Commit renames the result over the target. A failed write, flush or close goes through Fail,
 * whose flag makes later Write and Close calls throw. SameFile stands apart from the class: it
 * reduces each path to a FileIdentity and compares the two.
 */
#include "kvplay/output_file.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "refengine/core/byte_order.h"
#include "kvplay/kvplay_error.h"

namespace KvPlay {
namespace {

// "RIFF" size "WAVE", then "JUNK" (later "ds64") of kDs64Bytes.
constexpr uint32_t kDs64Bytes = 28;
constexpr long kDs64Offset = 12;
// The fmt chunk's header starts at 12 + 8 + 28 = 48, so its body starts at 56.
constexpr long kFmtOffset = kDs64Offset + 8 + kDs64Bytes;

} // namespace

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    // This first call only measures. The explicit length keeps a terminator out of the count, and
    // length 0, which the function rejects, has already returned above.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) {
        return std::string();
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &narrow[0], n,
                        nullptr, nullptr);
    return narrow;
}

FILE* OpenFile(const std::string& path, const wchar_t* mode) {
    return _wfopen(Widen(path).c_str(), mode);
}

std::string SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    // The system allocates the buffer, hence the LocalFree below. Inserts are ignored because no
    // arguments are passed for placeholders such as %1.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string s = n != 0 && text != nullptr ? Narrow(std::wstring(text, n)) : std::string();
    if (text != nullptr) {
        LocalFree(text);
    }
    // System messages usually end in a period and a line break, which would spoil a one-line
    // error.
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    char code[32];
    std::snprintf(code, sizeof code, "error %lu", static_cast<unsigned long>(error));
    return s.empty() ? std::string(code) : s;
}

namespace {

std::wstring FullPath(const std::wstring& path) {
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return path;
    }
    // The measuring call counts the terminator, while the second returns the length without it, so
    // the resize drops the extra character.
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
    full.resize(n);
    return full;
}

std::wstring Upper(std::wstring s) {
    if (!s.empty()) {
        CharUpperBuffW(&s[0], static_cast<DWORD>(s.size()));
    }
    return s;
}

// What names one file: the volume and index of the file, or of its folder
// with the name when it does not exist yet.
struct FileIdentity {
    bool bExists = false;
    bool bFolderKnown = false;
    DWORD volume = 0;
    uint64_t index = 0;
    std::wstring name; // upper case: the leaf, or the full path when no folder is known
    // For existing files name stays empty, so two links to one file compare equal. bExists keeps a
    // folder apart from a new file inside it, since both carry that folder's volume and index.
    bool operator==(const FileIdentity& o) const {
        return bExists == o.bExists && bFolderKnown == o.bFolderKnown && volume == o.volume &&
               index == o.index && name == o.name;
    }
};

bool Identify(const std::wstring& path, DWORD& volume, uint64_t& index) {
    // Access 0 asks for attributes only, so a file that is open elsewhere can still be identified.
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder could not be opened, and IdentityOf needs that
    // for new files.
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    volume = info.dwVolumeSerialNumber;
    index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return ok != 0;
}

FileIdentity IdentityOf(const std::string& path) {
    FileIdentity id;
    std::wstring full = FullPath(Widen(path));
    if (Identify(full, id.volume, id.index)) {
        id.bExists = true;
        return id;
    }
    size_t slash = full.find_last_of(L"\\/");
    // The slash stays on the folder part: "C:\" is the root, whereas "C:" would mean the current
    // folder of that drive.
    if (slash != std::wstring::npos && Identify(full.substr(0, slash + 1), id.volume, id.index)) {
        id.bFolderKnown = true;
        id.name = Upper(full.substr(slash + 1));
        return id;
    }
    id.name = Upper(full);
    return id;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b) {
    return IdentityOf(a) == IdentityOf(b);
}

COutputFile::COutputFile(const std::string& path) : m_path(path) {
    const std::wstring wide = Widen(path);
    // Opened with access 0 just to learn the type. A target that does not exist leaves direct
    // false and gets a temporary file.
    HANDLE existing = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    bool direct = false;
    if (existing != INVALID_HANDLE_VALUE) {
        direct = GetFileType(existing) != FILE_TYPE_DISK;
        CloseHandle(existing);
    }
    std::wstring target =
        direct ? wide : wide + L".kvplay-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    // CREATE_ALWAYS overwrites a leftover temporary file of the same name, while a device has to
    // exist already. Other processes may read the file during the run but not write to it.
    HANDLE h = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           direct ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw OutputError(path + ": cannot be created: " + SystemMessage(GetLastError()));
    }
    if (!direct) {
        m_temp = target;
    }
    // The C runtime's stream over the handle; its tables are what run out
    // first when too many files are open.
    errno = 0;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    m_pFile = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (m_pFile == nullptr) {
        const int error = errno;
        // Once _open_osfhandle succeeds, the descriptor owns the handle and _close releases both.
        // Only when it fails is the handle still ours to close.
        if (fd >= 0) {
            _close(fd);
        } else {
            CloseHandle(h);
        }
        // The destructor does not run for a constructor that throws, so the temporary file has to
        // be deleted here, after its handle is closed.
        if (!m_temp.empty()) {
            DeleteFileW(m_temp.c_str());
        }
        throw OutputError(path + ": cannot be created: " +
                          (error == 0 || error == EMFILE
                               ? "too many open files (the C runtime opens at most " +
                                     std::to_string(_getmaxstdio()) + " at once)"
                               : std::string(std::strerror(error))));
    }
    // Large blocks: the file grows by a buffer's worth of audio at a time.
    std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 20);
}

COutputFile::~COutputFile() {
    // The stream is closed first because its handle does not share delete access, so DeleteFileW
    // would fail while it is open.
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
    if (!m_bCommitted && !m_temp.empty()) {
        DeleteFileW(m_temp.c_str());
    }
}

void COutputFile::Fail(const char* what, int error) {
    m_bFailed = true;
    throw OutputError(m_path + ": " + what + ": " +
                      (error != 0 ? std::strerror(error) : "the C runtime gave no reason"));
}

void COutputFile::BeginWav(const uint8_t* pbFormat, size_t cbFormat, uint64_t riffLimitBytes) {
    m_bWav = true;
    m_riffLimitBytes = riffLimitBytes;
    // The block alignment sits at bytes 12 and 13 of a WAVEFORMATEX, so a shorter format leaves it
    // 0 and Close then states a frame count of 0.
    m_nBlockAlign = cbFormat >= 14 ? KvRef::LoadLe16(pbFormat + 12) : 0;
    // Chunks start at even offsets: a 17-byte format takes 18 bytes here, though the chunk's own
    // size field still says 17.
    m_cbFormatChunk = static_cast<uint32_t>((cbFormat + 1) & ~size_t{1});
    std::vector<uint8_t> h;
    h.insert(h.end(), {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'J', 'U', 'N', 'K'});
    KvRef::AppendLe32(h, kDs64Bytes);
    h.resize(h.size() + kDs64Bytes, 0);
    h.insert(h.end(), {'f', 'm', 't', ' '});
    KvRef::AppendLe32(h, static_cast<uint32_t>(cbFormat));
    h.insert(h.end(), pbFormat, pbFormat + cbFormat);
    h.resize(kFmtOffset + 8 + m_cbFormatChunk, 0);
    h.insert(h.end(), {'d', 'a', 't', 'a', 0, 0, 0, 0});
    Write(h.data(), h.size());
    // Write has counted the header too; from here on the counter holds audio bytes only.
    m_cbData = 0;
}

void COutputFile::Write(const uint8_t* pb, size_t cb) {
    if (m_bFailed) {
        throw OutputError(m_path + ": cannot be written after an earlier failure");
    }
    errno = 0;
    if (cb != 0 && std::fwrite(pb, 1, cb, m_pFile) != cb) {
        Fail("cannot be written", errno);
    }
    m_cbData += cb;
}

// Overwrites header fields without touching m_cbData. The stream stays at the patched position, so
// this may run only after the last data byte has been appended.
void COutputFile::WriteAt(long offset, const uint8_t* pb, size_t cb) {
    errno = 0;
    if (std::fseek(m_pFile, offset, SEEK_SET) != 0 || std::fwrite(pb, 1, cb, m_pFile) != cb) {
        Fail("cannot be written", errno);
    }
}

void COutputFile::Close() {
    if (m_bClosed) {
        return;
    }
    if (m_bFailed) {
        throw OutputError(m_path + ": cannot be written after an earlier failure");
    }
    if (m_bWav) {
        uint64_t cbData = m_cbData;
        bool pad = (cbData & 1) != 0;
        if (pad) {
            const uint8_t zero = 0;
            Write(&zero, 1);
        }
        // Everything after the first 8 bytes of the file. With a 16-byte format and 1001 data
        // bytes: 4 + 36 + 8 + 16 + 8 + 1001 + 1 = 1074, for a file of 1082 bytes.
        uint64_t riff = 4 + 8 + kDs64Bytes + 8 + m_cbFormatChunk + 8 + cbData + (pad ? 1 : 0);
        m_bRf64 = riff > m_riffLimitBytes;
        std::vector<uint8_t> head;
        head.insert(head.end(), m_bRf64 ? "RF64" : "RIFF", (m_bRf64 ? "RF64" : "RIFF") + 4);
        KvRef::AppendLe32(head, m_bRf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riff));
        WriteAt(0, head.data(), head.size());
        // The ds64 chunk exactly covers the JUNK chunk reserved by BeginWav, so the audio does not
        // have to move.
        if (m_bRf64) {
            std::vector<uint8_t> ds64 = {'d', 's', '6', '4'};
            KvRef::AppendLe32(ds64, kDs64Bytes);
            KvRef::AppendLe64(ds64, riff);
            KvRef::AppendLe64(ds64, cbData);
            // Frames are whole blocks: 1000 data bytes with a block alignment of 4 give 250.
            KvRef::AppendLe64(ds64, m_nBlockAlign != 0 ? cbData / m_nBlockAlign : 0);
            KvRef::AppendLe32(ds64, 0); // no table of further sizes
            WriteAt(kDs64Offset, ds64.data(), ds64.size());
        }
        std::vector<uint8_t> size;
        KvRef::AppendLe32(size, m_bRf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(cbData));
        WriteAt(kFmtOffset + 8 + static_cast<long>(m_cbFormatChunk) + 4, size.data(), size.size());
        // The pad byte went through Write and was counted; DataBytes should report the audio
        // alone.
        m_cbData = cbData;
    }
    errno = 0;
    // Bytes may still sit in the 1 MiB buffer, so a full disk may show up only here.
    if (std::fflush(m_pFile) != 0) {
        Fail("cannot be written", errno);
    }
    FILE* f = m_pFile;
    // Cleared before fclose, because the stream is gone even when fclose fails and the destructor
    // must not close it again.
    m_pFile = nullptr;
    errno = 0;
    if (std::fclose(f) != 0) {
        Fail("cannot be written", errno);
    }
    m_bClosed = true;
}

void COutputFile::Commit() {
    if (!m_bClosed) {
        throw OutputError(m_path + ": cannot be replaced before it is complete");
    }
    // If the rename fails, m_bCommitted stays false, so the destructor still removes the temporary
    // file. A directly written target has no temporary file and is only marked committed.
    if (!m_temp.empty() && !m_bCommitted &&
        !MoveFileExW(m_temp.c_str(), Widen(m_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw OutputError(m_path + ": cannot be replaced: " + SystemMessage(GetLastError()));
    }
    m_bCommitted = true;
}

void COutputFile::Finish() {
    Close();
    Commit();
}

} // namespace KvPlay

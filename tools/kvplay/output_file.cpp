#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "refengine/core/byte_order.h"
#include "refengine/core/engine_error.h"
#include "platform/platform.h"

namespace KvPlay {
namespace {

// "RIFF" size "WAVE", then "JUNK" (later "ds64") of kDs64Bytes.
constexpr uint32_t kDs64Bytes = 28;
constexpr long kDs64Offset = 12;
constexpr long kFmtOffset = kDs64Offset + 8 + kDs64Bytes;

} // namespace

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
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

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        HANDLE h = CreateFileW(Widen(*paths[i]).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return false;
        }
        BOOL ok = GetFileInformationByHandle(h, &info[i]);
        CloseHandle(h);
        if (!ok) {
            return false;
        }
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

COutputFile::COutputFile(const std::string& path) : m_path(path) {
    m_pFile = OpenFile(path, L"wb");
    if (m_pFile == nullptr) {
        throw KvRef::FileError(path, std::string("cannot be created: ") + std::strerror(errno));
    }
    // Large blocks: the file grows by a buffer's worth of audio at a time.
    std::setvbuf(m_pFile, nullptr, _IOFBF, 1 << 20);
}

COutputFile::~COutputFile() {
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
    }
}

void COutputFile::Fail(const char* what, int error) {
    m_bFailed = true;
    throw KvRef::FileError(m_path, std::string(what) + ": " +
                                       (error != 0 ? std::strerror(error) : "unknown error"));
}

void COutputFile::BeginWav(const uint8_t* pbFormat, size_t cbFormat, uint64_t riffLimitBytes) {
    m_bWav = true;
    m_riffLimitBytes = riffLimitBytes;
    m_nBlockAlign = cbFormat >= 14 ? KvRef::LoadLe16(pbFormat + 12) : 0;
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
    m_cbData = 0;
}

void COutputFile::Write(const uint8_t* pb, size_t cb) {
    if (m_bFailed) {
        throw KvRef::FileError(m_path, "cannot be written after an earlier failure");
    }
    errno = 0;
    if (cb != 0 && std::fwrite(pb, 1, cb, m_pFile) != cb) {
        Fail("cannot be written", errno);
    }
    m_cbData += cb;
}

void COutputFile::WriteAt(long offset, const uint8_t* pb, size_t cb) {
    errno = 0;
    if (std::fseek(m_pFile, offset, SEEK_SET) != 0 || std::fwrite(pb, 1, cb, m_pFile) != cb) {
        Fail("cannot be written", errno);
    }
}

void COutputFile::Finish() {
    if (m_bFailed) {
        throw KvRef::FileError(m_path, "cannot be written after an earlier failure");
    }
    if (m_bWav) {
        uint64_t cbData = m_cbData;
        bool pad = (cbData & 1) != 0;
        if (pad) {
            const uint8_t zero = 0;
            Write(&zero, 1);
        }
        uint64_t riff = 4 + 8 + kDs64Bytes + 8 + m_cbFormatChunk + 8 + cbData + (pad ? 1 : 0);
        m_bRf64 = riff > m_riffLimitBytes;
        std::vector<uint8_t> head;
        head.insert(head.end(), m_bRf64 ? "RF64" : "RIFF", (m_bRf64 ? "RF64" : "RIFF") + 4);
        KvRef::AppendLe32(head, m_bRf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(riff));
        WriteAt(0, head.data(), head.size());
        if (m_bRf64) {
            std::vector<uint8_t> ds64 = {'d', 's', '6', '4'};
            KvRef::AppendLe32(ds64, kDs64Bytes);
            KvRef::AppendLe64(ds64, riff);
            KvRef::AppendLe64(ds64, cbData);
            KvRef::AppendLe64(ds64, m_nBlockAlign != 0 ? cbData / m_nBlockAlign : 0);
            KvRef::AppendLe32(ds64, 0); // no table of further sizes
            WriteAt(kDs64Offset, ds64.data(), ds64.size());
        }
        std::vector<uint8_t> size;
        KvRef::AppendLe32(size, m_bRf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(cbData));
        WriteAt(kFmtOffset + 8 + static_cast<long>(m_cbFormatChunk) + 4, size.data(), size.size());
        m_cbData = cbData;
    }
    errno = 0;
    if (std::fflush(m_pFile) != 0) {
        Fail("cannot be written", errno);
    }
    FILE* f = m_pFile;
    m_pFile = nullptr;
    if (std::fclose(f) != 0) {
        m_bFailed = true;
        throw KvRef::FileError(m_path, std::string("cannot be written: ") + std::strerror(errno));
    }
}

} // namespace KvPlay

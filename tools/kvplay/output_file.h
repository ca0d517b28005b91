// COutputFile: one file kvplay writes, streamed to disk as the run delivers
// it, so that memory stays flat however long the run.
//
// For uncompressed output the file is a WAV file: the header goes out first
// with room for a 64-bit size chunk (a "JUNK" chunk of the size of "ds64"),
// the data follows, and Finish writes the sizes. When the RIFF size no
// longer fits 32 bits (riffLimitBytes, 4 GiB - 1 unless a test makes it
// smaller) the header becomes an RF64 one: "RF64", "ds64" with the 64-bit
// RIFF and data sizes and the frame count, and 0xFFFFFFFF in the 32-bit
// size fields. Coded output and the timeline are plain bytes.
//
// Nothing is lost to a run that fails: the bytes go to a temporary file beside
// the target ("<name>.kvplay-<pid>.tmp", on the same volume), and only
// Commit (or Finish) replaces the target with it, in one rename. A file that
// is never committed is deleted with its object, so a failed run leaves an
// older file of that name untouched and creates none where there was none.
// A target that exists and is not a disk file (a device such as NUL or
// /dev/full, a pipe) is written directly: there is nothing to replace.
//
// Paths are UTF-8; the file is opened through the wide-character functions,
// so any Unicode name works.
//
// Every failure throws OutputError (kvplay_error.h) "<path>: cannot be
// created|written|replaced: <reason>", the reason being the system's own
// message. After a failed write the file is not written to again.
//
// Not thread safe: the sample recorder calls it under its lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace KvPlay {

// The largest RIFF size a plain WAV header can state.
constexpr uint64_t kMaxRiffBytes = 0xFFFFFFFFu;

class COutputFile {
public:
    // Creates the temporary file (or opens the device) for path.
    explicit COutputFile(const std::string& path);
    ~COutputFile();
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    // Makes the file a WAV file whose fmt chunk is the cbFormat bytes at
    // pbFormat. Call once, before the first Write.
    void BeginWav(const uint8_t* pbFormat, size_t cbFormat,
                  uint64_t riffLimitBytes = kMaxRiffBytes);
    void Write(const uint8_t* pb, size_t cb);
    // Writes the WAV sizes, flushes and closes. Throws if anything failed.
    void Close();
    // After Close: the target becomes the file written.
    void Commit();
    // Close, then Commit.
    void Finish();

    uint64_t DataBytes() const { return m_cbData; }
    bool Failed() const { return m_bFailed; }
    // True when Finish wrote an RF64 header.
    bool IsRf64() const { return m_bRf64; }

private:
    [[noreturn]] void Fail(const char* what, int error);
    void WriteAt(long offset, const uint8_t* pb, size_t cb);

    std::string m_path;
    std::wstring m_temp; // empty when the target is written directly
    FILE* m_pFile = nullptr;
    bool m_bClosed = false;
    bool m_bCommitted = false;
    bool m_bFailed = false;
    bool m_bWav = false;
    bool m_bRf64 = false;
    uint64_t m_cbData = 0;
    uint32_t m_cbFormatChunk = 0; // the fmt chunk's body, padded to even
    uint16_t m_nBlockAlign = 0;
    uint64_t m_riffLimitBytes = kMaxRiffBytes;
};

// A UTF-8 text as UTF-16, for the wide-character file functions.
std::wstring Widen(const std::string& utf8);
// UTF-16 as UTF-8 (the command line of the wide entry point).
std::string Narrow(const std::wstring& utf16);

// _wfopen of a UTF-8 path.
FILE* OpenFile(const std::string& path, const wchar_t* mode);

// True when both paths name one file: for existing files by the volume and
// file index (so links count too), else by the folder's identity and the
// name compared without case, after "." and ".." are resolved.
bool SameFile(const std::string& a, const std::string& b);

// The system's message for a Win32 error code, one line.
std::string SystemMessage(DWORD error);

} // namespace KvPlay

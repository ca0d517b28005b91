/*
 * Turns a format string and an array of tagged arguments into one bounded line, and reads the
 * trace setting's text. FormatTraceText scans for braces, copies the text between them and hands
 * each placeholder's argument to PutNatural or PutHex. Both append through one CTextOut, which
 * alone enforces the buffer's limit, so the scan runs on to the end of the format even after the
 * line was cut.
 */
#include "trace/trace_format.h"

#include <cstdio>
#include <cstring>

namespace Kv {

namespace {

// Appends into a fixed buffer; once it is full, further text is dropped and
// the end of the buffer shows "...".
class CTextOut {
public:
    CTextOut(char* psz, size_t cch) : m_psz(psz), m_cch(cch) { m_psz[0] = '\0'; }

    void Put(const char* p, size_t cb) {
        if (m_bCut) {
            return;
        }
        const size_t room = m_cch - 1 - m_len;
        // A text that fits exactly is not a cut. With m_cch 8 and "abcde" held, room is 2: adding
        // "xyz" first gives "abcdexy", then "abcd...". Stepping back three bytes is why the buffer
        // needs at least 4.
        if (cb > room) {
            std::memcpy(m_psz + m_len, p, room);
            m_len = m_cch - 1;
            std::memcpy(m_psz + m_len - 3, "...", 3);
            m_bCut = true;
        } else {
            std::memcpy(m_psz + m_len, p, cb);
            m_len += cb;
        }
        m_psz[m_len] = '\0';
    }
    void Put(const char* psz) { Put(psz, std::strlen(psz)); }
    // printf-style for one number; numbers fit in 32 characters.
    template <class T> void Number(const char* pszFormat, T v) {
        char sz[32];
        const int n = std::snprintf(sz, sizeof sz, pszFormat, v);
        if (n > 0) {
            // snprintf returns the length it wanted, which can exceed what sz holds.
            Put(sz, static_cast<size_t>(n) < sizeof sz ? static_cast<size_t>(n) : sizeof sz - 1);
        }
    }
    size_t Length() const { return m_len; }

private:
    char* m_psz;
    size_t m_cch;
    size_t m_len = 0;
    bool m_bCut = false;
};

void PutNatural(CTextOut& out, const TraceArg& a) {
    switch (a.kind) {
    case TraceArg::Kind::Signed:
        out.Number("%lld", a.i);
        return;
    case TraceArg::Kind::Unsigned:
        out.Number("%llu", a.u);
        return;
    case TraceArg::Kind::Double:
        out.Number("%g", a.d);
        return;
    case TraceArg::Kind::Text:
        out.Put(a.text != nullptr ? a.text : "(null)");
        return;
    case TraceArg::Kind::Pointer:
        out.Number(sizeof(void*) == 8 ? "0x%016llX" : "0x%08llX",
                   static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a.ptr)));
        return;
    case TraceArg::Kind::Hr:
        // The code was widened through uint32_t, so a negative HRESULT keeps 8 digits, such as
        // 0x80004005.
        out.Number("0x%08llX", a.u);
        return;
    }
}

void PutHex(CTextOut& out, const TraceArg& a) {
    switch (a.kind) {
    case TraceArg::Kind::Signed:
        // Negative values show their two's complement, as a debugger does.
        out.Number("%llX", static_cast<unsigned long long>(a.i));
        return;
    case TraceArg::Kind::Unsigned:
    case TraceArg::Kind::Hr:
        out.Number("%llX", a.u);
        return;
    case TraceArg::Kind::Double:
    case TraceArg::Kind::Text:
    case TraceArg::Kind::Pointer:
        // These kinds have no separate hex form, so {x} prints them as {} would.
        PutNatural(out, a);
        return;
    }
}

} // namespace

TraceSetting ParseTraceSetting(const char* pszText) {
    if (pszText == nullptr || pszText[0] == '\0' || std::strcmp(pszText, "0") == 0) {
        return {false, nullptr};
    }
    if (std::strcmp(pszText, "1") == 0) {
        return {true, nullptr};
    }
    // The match is exact: "01" or "1 " counts as a file name. The result is valid only as long as
    // the caller's text.
    return {true, pszText};
}

size_t FormatTraceText(char* pszOut, size_t cchOut, const char* pszFormat, const TraceArg* pArgs,
                       size_t cArgs) {
    CTextOut out(pszOut, cchOut);
    size_t next = 0;
    const char* p = pszFormat != nullptr ? pszFormat : "";
    while (*p != '\0') {
        const char* brace = std::strchr(p, '{');
        if (brace == nullptr) {
            out.Put(p);
            break;
        }
        out.Put(p, static_cast<size_t>(brace - p));
        // The terminator stops these tests: brace[2] is read only after an 'x'.
        if (brace[1] == '{') {
            out.Put("{", 1);
            p = brace + 2;
        } else if (brace[1] == '}' || (brace[1] == 'x' && brace[2] == '}')) {
            const bool bHex = brace[1] == 'x';
            if (next < cArgs) {
                bHex ? PutHex(out, pArgs[next]) : PutNatural(out, pArgs[next]);
            } else {
                out.Put("{?}", 3);
            }
            ++next;
            p = brace + (bHex ? 3 : 2);
        } else {
            out.Put("{", 1); // not a placeholder: the brace as text
            // Only the brace is consumed, so "{a{}" prints "{a" and still fills the {}.
            p = brace + 1;
        }
    }
    return out.Length();
}

} // namespace Kv

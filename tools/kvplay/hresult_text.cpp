/*
 * Formats an HRESULT as eight hex digits and, when a message is found, its text in parentheses;
 * the system's table is tried first, quartz.dll's only if that gives nothing.
 */
#include "kvplay/hresult_text.h"

#include <cstdio>

namespace KvPlay {
namespace {

std::string MessageFrom(HMODULE module, HRESULT hr) {
    char* text = nullptr;
    // No arguments are passed for inserts, so a message containing %1 must come back with it
    // unexpanded.
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                  (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    DWORD n = FormatMessageA(flags, module, static_cast<DWORD>(hr), 0,
                             reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string s;
    if (n != 0 && text != nullptr) {
        s.assign(text, n);
        // System messages usually end in a line break, which would split the one-line errors built
        // from this text.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) {
            s.pop_back();
        }
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return s;
}

} // namespace

std::string HResultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    std::string text = MessageFrom(nullptr, hr);
    if (text.empty()) {
        // DirectShow's own codes (VFW_E_...) live in quartz's message table.
        HMODULE quartz = LoadLibraryA("quartz.dll");
        if (quartz != nullptr) {
            text = MessageFrom(quartz, hr);
            FreeLibrary(quartz);
        }
    }
    return text.empty() ? std::string(code) : std::string(code) + " (" + text + ")";
}

} // namespace KvPlay

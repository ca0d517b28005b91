#include "core/extension.h"

namespace {

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool ExtensionIs(const char* szExtension, const char* szKind) {
    for (;; ++szExtension, ++szKind) {
        const char a = Lower(*szExtension);
        const char b = Lower(*szKind);
        if (a != b) {
            return false;
        }
        if (a == '\0') {
            return true;
        }
    }
}

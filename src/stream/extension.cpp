/*
 * Tests two strings for equality, ignoring ASCII case in the first.
 */
#include "stream/extension.h"

bool ExtensionIs(const char* szExtension, const char* szKind) {
    for (;; ++szExtension, ++szKind) {
        char a = *szExtension;
        char b = *szKind;
        // szKind is not folded, so it must be lower case.
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<char>(a - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
        // b equals a, so both strings end here.
        if (a == '\0') {
            return true;
        }
    }
}

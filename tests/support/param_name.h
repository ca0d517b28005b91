// Readable parameters for value-parameterised tests: a test name made from a
// case's description (each case type gives its own PrintTo beside it), so
// that GoogleTest (and the CTest names built from its list) show the case
// instead of the parameter's bytes.
#pragma once

#include <cctype>
#include <ostream>
#include <string>

// "5.1 16-bit extensible" -> "5_1_16_bit_extensible".
inline std::string TestNameOf(const char* pszWhat) {
    std::string name = pszWhat;
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
}

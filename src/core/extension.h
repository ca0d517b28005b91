// The coded source kinds, told by the extension the engine reports,
// compared ignoring case.
#pragma once

// Both sides ignore case: a kind may be another source's extension.
bool ExtensionIs(const char* szExtension, const char* szKind);

inline bool IsDssExtension(const char* sz) {
    return ExtensionIs(sz, "dss") || ExtensionIs(sz, "ds2");
}
inline bool IsWmaExtension(const char* sz) {
    return ExtensionIs(sz, "wma");
}

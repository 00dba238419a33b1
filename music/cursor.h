// Cursor primitives shared by the readers of tune strings.
#pragma once

#include <cstdint>

// ASCII a-z to A-Z; every other byte (80h-FFh included) is left as it is.
inline char fold_case(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The run of digits at the cursor, all consumed, as value*10+digit in
// unsigned 16-bit arithmetic (wrapping). No digits reads as 0.
inline uint16_t read_number(const char*& cursor)
{
    uint16_t value = 0;
    while (*cursor >= '0' && *cursor <= '9') {
        value = static_cast<uint16_t>(value * 10 + (*cursor - '0'));
        ++cursor;
    }
    return value;
}

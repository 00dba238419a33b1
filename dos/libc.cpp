// The least of a C library that the player needs on DOS. Plain loops: the
// strings are short and the largest block (tune_text) is filled by DOS itself.
#include <cstring>

// Keep the compiler from turning these loops back into calls of themselves.
#define PLAIN_LOOP __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" {

PLAIN_LOOP size_t strlen(const char* s)
{
    const char* p = s;
    while (*p != '\0') ++p;
    return static_cast<size_t>(p - s);
}

PLAIN_LOOP char* strchr(const char* s, int c)
{
    const char wanted = static_cast<char>(c);
    for (;; ++s) {
        if (*s == wanted) return const_cast<char*>(s);
        if (*s == '\0') return nullptr;
    }
}

PLAIN_LOOP void* memcpy(void* to, const void* from, size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    auto* s = static_cast<const unsigned char*>(from);
    while (n-- != 0) *d++ = *s++;
    return to;
}

PLAIN_LOOP void* memmove(void* to, const void* from, size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    auto* s = static_cast<const unsigned char*>(from);
    if (d <= s) {
        while (n-- != 0) *d++ = *s++;
    } else {
        while (n-- != 0) d[n] = s[n];
    }
    return to;
}

PLAIN_LOOP void* memset(void* to, int c, size_t n)
{
    auto* d = static_cast<unsigned char*>(to);
    while (n-- != 0) *d++ = static_cast<unsigned char>(c);
    return to;
}

PLAIN_LOOP int memcmp(const void* a, const void* b, size_t n)
{
    auto* p = static_cast<const unsigned char*>(a);
    auto* q = static_cast<const unsigned char*>(b);
    for (; n != 0; --n, ++p, ++q)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}

}  // extern "C"

/*
 * Converts integers between host and fixed byte orders, on the assumption that the host is
 * little-endian.
 */
#pragma once

// Byte swapping of Darwin's libkern.
#include <stdint.h>
#define OSSwapInt16(x) __builtin_bswap16 (x)
#define OSSwapInt32(x) __builtin_bswap32 (x)
#define OSSwapInt64(x) __builtin_bswap64 (x)
// Swaps on such a host: 0x1234 becomes 0x3412. The reverse direction is the same operation.
#define OSSwapHostToBigInt16(x) __builtin_bswap16 (x)
#define OSSwapHostToBigInt32(x) __builtin_bswap32 (x)
#define OSSwapHostToBigInt64(x) __builtin_bswap64 (x)
#define OSSwapBigToHostInt16(x) __builtin_bswap16 (x)
#define OSSwapBigToHostInt32(x) __builtin_bswap32 (x)
#define OSSwapBigToHostInt64(x) __builtin_bswap64 (x)
// The order already matches, so only the cast remains, which drops higher bits.
#define OSSwapHostToLittleInt16(x) ((uint16_t) (x))
#define OSSwapHostToLittleInt32(x) ((uint32_t) (x))
#define OSSwapHostToLittleInt64(x) ((uint64_t) (x))
#define OSSwapLittleToHostInt16(x) ((uint16_t) (x))
#define OSSwapLittleToHostInt32(x) ((uint32_t) (x))
#define OSSwapLittleToHostInt64(x) ((uint64_t) (x))

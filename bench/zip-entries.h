/* Locates the entries of a ZIP archive held in memory: name, method, sizes, CRC and where the
   compressed bytes are. Nothing more of the format; the benchmark's archives come from our packer
   (no ZIP64, no data descriptors), and anything else is refused. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

struct zip_entry
{
    char name[1024];
    int method; /* 0 stored, 8 deflated */
    uint32_t crc;
    size_t compressed_size, size;
    const unsigned char* data;
};

static uint32_t zip_u16 (const unsigned char* p) { return (uint32_t) p[0] | (uint32_t) p[1] << 8; }
static uint32_t zip_u32 (const unsigned char* p) { return zip_u16 (p) | zip_u16 (p + 2) << 16; }

/* Fills a malloc'd array; returns the number of entries, or -1 for an archive it cannot read. */
static int zip_entries (const unsigned char* archive, size_t size, struct zip_entry** out)
{
    size_t end = size >= 22 ? size - 22 : 0;

    for (;; --end)
    {
        if (size >= 22 && zip_u32 (archive + end) == 0x06054b50)
            break;

        if (end == 0 || size - end > 22 + 65535)
            return -1;
    }

    const int count = (int) zip_u16 (archive + end + 10);
    size_t at = zip_u32 (archive + end + 16);
    struct zip_entry* entries = (struct zip_entry*) calloc ((size_t) count + 1, sizeof (struct zip_entry));

    if (entries == NULL)
        return -1;

    for (int i = 0; i < count; ++i)
    {
        const unsigned char* c = archive + at;

        if (at + 46 > end || zip_u32 (c) != 0x02014b50)
            goto refused;

        const size_t nameLength = zip_u16 (c + 28), extra = zip_u16 (c + 30), comment = zip_u16 (c + 32);
        const size_t local = zip_u32 (c + 42);

        if (nameLength >= sizeof (entries[i].name) || local + 30 > size || zip_u32 (archive + local) != 0x04034b50)
            goto refused;

        entries[i].method = (int) zip_u16 (c + 10);
        entries[i].crc = zip_u32 (c + 16);
        entries[i].compressed_size = zip_u32 (c + 20);
        entries[i].size = zip_u32 (c + 24);
        memcpy (entries[i].name, c + 46, nameLength);

        const size_t data = local + 30 + zip_u16 (archive + local + 26) + zip_u16 (archive + local + 28);

        if (data + entries[i].compressed_size > size)
            goto refused;

        entries[i].data = archive + data;
        at += 46 + nameLength + extra + comment;
    }

    *out = entries;
    return count;

refused:
    free (entries);
    return -1;
}

#include "Utf8.h"

#include <cstdint>

namespace nativeInstaller
{
bool isValidUtf8 (const char* text)
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);

    while (*s != 0)
    {
        const auto lead = *s++;

        if (lead < 0x80)
            continue;

        // The lead byte fixes the length and the smallest value, which rules out overlong forms.
        int extra;
        std::uint32_t value, smallest;

        if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            value = lead & 0x1fu;
            smallest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            value = lead & 0x0fu;
            smallest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            value = lead & 0x07u;
            smallest = 0x10000;
        }
        else
            return false;

        for (; extra > 0; --extra)
        {
            // A zero terminator is not a continuation byte, so a truncated sequence stops here.
            if ((*s & 0xc0) != 0x80)
                return false;

            value = (value << 6) | (*s++ & 0x3fu);
        }

        if (value < smallest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
    }

    return true;
}
} // namespace nativeInstaller

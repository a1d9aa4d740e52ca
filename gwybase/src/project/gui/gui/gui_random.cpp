/*
 * Draws ids straight from getrandom, which RandomId retries after an interruption or a zero value;
 * any other failed or short read throws.
 */
#include "project/gui/gui/gui_random.h"

#include <sys/random.h>

#include <cerrno>

#include "generic/exception/myexception.h"

uint64_t RandomId()
{
    for (;;) {
        uint64_t value = 0;
        const ssize_t got = getrandom(&value, sizeof(value), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != ssize_t(sizeof(value)))
            XTHROW("getrandom failed");
        // Clearing the top bit keeps the value at most INT64_MAX, so a signed reading of it is
        // positive.
        value &= 0x7FFFFFFFFFFFFFFFull;
        if (value != 0)
            return value;
    }
}

xstring RandomNonce(uint16_t count)
{
    xstring text;
    text.RandomText(count);
    return text;
}

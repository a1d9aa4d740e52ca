#pragma once
// An automate that dispatched a guest-card change to the PMS and waits for its
// result under a transaction number (TAN).
#include <cstdint>

class TTanHolder {
public:
    virtual ~TTanHolder() = default;
    // The TAN of the change it waits for; 0 while it waits for none.
    virtual uint32_t GetPendingTan() const = 0;
};

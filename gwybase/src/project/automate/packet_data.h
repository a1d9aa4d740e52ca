#pragma once
// One received device packet as an automate gets it, and the values a template
// extracted from it. Whoever holds a TParameters owns it: the communication handler
// until it hands the packet over, then the TPacketData (or the dispatcher).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "generic/string/xstring.h"

class TParameters {
public:
    TParameters() = default;
    explicit TParameters(std::vector<xstring> values)
        : Values(std::make_unique<std::vector<xstring>>(std::move(values))) {}
    virtual ~TParameters() = default;

    TParameters(const TParameters&) = delete;
    TParameters& operator=(const TParameters&) = delete;

    // The values in order; for a raw packet, one text holding the packet's bytes.
    std::unique_ptr<std::vector<xstring>> Values;

    size_t Count() const { return Values ? Values->size() : 0; }
};

class TPacketData {
public:
    TPacketData(xstring name, std::unique_ptr<TParameters> parameters, int32_t value)
        : Name(std::move(name)), Value(value), Parameters(std::move(parameters)) {}
    virtual ~TPacketData() = default;

    TPacketData(const TPacketData&) = delete;
    TPacketData& operator=(const TPacketData&) = delete;

    // Template name that matched, or "raw packet".
    xstring Name;
    // Device number in the low 16 bits, subdevice in the high 16 bits.
    int32_t Value = 0;
    std::unique_ptr<TParameters> Parameters;
};

#pragma once
// A packet template: the integer codes that describe a device packet, where its
// parameters lie, and how it is matched and built.
#include <cstdint>
#include <memory>
#include <vector>

#include "generic/string/xstream.h"
#include "generic/string/xstring.h"
#include "project/automate/packet_data.h"
#include "project/packets/packet_codes.h"

// The code alphabet of a template.
enum : int32_t {
    PT_END = -1,       // end of the template (not stored)
    PT_PARAMETER = -2, // -2 n: a parameter of n bytes; n 0: variable length
    PT_SKIP = -3,      // like -2, without a parameter (incoming only)
    PT_REPEAT = -4,    // -4 n b: the byte b, n times
    PT_STX = 260,
    PT_ETX = 261,
    PT_ENQ = 270,
    PT_NAK = 271,
    PT_ACK = 272,
};

class TPacketTemplate {
public:
    enum : int32_t { INCOMING = 0, OUTGOING = 1, INVALID = 2 };

    TPacketTemplate() = default;
    TPacketTemplate(const TPacketTemplate&) = delete;
    TPacketTemplate& operator=(const TPacketTemplate&) = delete;
    virtual ~TPacketTemplate() = default;

    // Takes the codes up to the first -1; a null name throws "Name!=0". Bad codes leave the
    // template not legal.
    void Construction(int32_t direction, const int32_t* codes, const char* name);
    // Whether the codes so far fit: complete when a whole packet of length codes lies at
    // their start, not complete when more codes are needed.
    bool Match(const TPacketCodes& codes, bool& complete, uint32_t& length) const;
    // The packet built from the parameters, or null with the error appended to log.
    std::unique_ptr<TPacketCodes> Build(const std::vector<xstring>& parameters, xstream& log) const;

    uint32_t Count() const { return static_cast<uint32_t>(Codes.size()); }

    std::vector<int32_t> Codes;
    xstring Name;
    uint32_t ParameterCount = 0;
    bool Legal = false;
    int32_t Direction = INVALID;

private:
    bool CheckCodes();
};

class TOutgoingTemplate : public TPacketTemplate {};

// The parameters of a complete packet of the template, or null.
std::unique_ptr<TParameters> ExtractParameters(const TPacketTemplate& packetTemplate, const TPacketCodes& codes);

/*
 * Templates are lists of codes. A code of 0 or above is a literal, PT_REPEAT n c stands for n
 * copies of c, and PT_PARAMETER or PT_SKIP is followed either by a fixed length n above 0 or by 0,
 * a count k and k delimiter codes. Construction copies the codes up to PT_END and has CheckCodes
 * validate them and count the parameters. Match tests whether received codes fit a template so
 * far, ExtractParameters takes the parameter values out of a full match, and Build assembles
 * outgoing codes from values. Each of these last three refuses a template whose Legal flag is
 * false.
 */
#include "project/packets/packet_template.h"

#include <algorithm>

#include "generic/exception/myexception.h"

namespace {

// The k delimiter codes at delimiters equal codes[x...] (all of them, or as many as are left
// when partial is set and fewer remain).
bool DelimitersAt(const TPacketCodes& codes, uint32_t x, const int32_t* delimiters, uint32_t k, bool partial)
{
    // With partial set, codes that end inside the delimiter count as a hit: delimiters 13 10 with
    // one code 13 left compare just that one.
    const uint32_t left = codes.Count() - x;
    if (left < k && !partial)
        return false;
    const uint32_t n = std::min(left, k);
    for (uint32_t i = 0; i < n; ++i)
        if (codes.Data()[x + i] != delimiters[i])
            return false;
    return true;
}

[[noreturn]] void ThrowExtract(const char* condition)
{
    throw TMyException(condition, __FILE__, __LINE__, "ExtractParameters");
}

bool IsBuildCode(int32_t code)
{
    return (code >= 0 && code <= 255) || code == PT_STX || code == PT_ETX || (code >= 270 && code <= 279);
}

} // namespace

void TPacketTemplate::Construction(int32_t direction, const int32_t* codes, const char* name)
{
    if (!name)
        throw TMyException("Name!=0", __FILE__, __LINE__, "Construction");
    // Starts from an illegal, empty template, so each early return leaves one that Match rejects
    // and Build refuses.
    Legal = false;
    Codes.clear();
    ParameterCount = 0;
    Name = name;
    if (direction >= INVALID || direction < INCOMING) {
        Direction = INVALID;
        return;
    }
    Direction = direction;
    if (!codes)
        return;
    // The code list must end with PT_END; the marker itself is not kept.
    for (const int32_t* code = codes; *code != PT_END; ++code)
        Codes.push_back(*code);
    Legal = CheckCodes();
    // CheckCodes may have counted parameters before it failed.
    if (!Legal)
        ParameterCount = 0;
}

bool TPacketTemplate::CheckCodes()
{
    const size_t count = Codes.size();
    size_t t = 0;
    while (t < count) {
        const int32_t code = Codes[t];
        if (code >= 0) {
            ++t;
        } else if (code == PT_REPEAT) {
            // A repeat needs a count of at least 1 and a non-negative code, both inside the list.
            if (t + 2 >= count || Codes[t + 1] < 1 || Codes[t + 2] < 0)
                return false;
            t += 3;
        } else if (code == PT_PARAMETER || code == PT_SKIP) {
            if (code == PT_SKIP && Direction != INCOMING)
                return false;
            if (t + 1 >= count || Codes[t + 1] < 0)
                return false;
            // Outgoing parameters always take two codes, so a length of 0 there means any length
            // with no delimiters.
            if (Codes[t + 1] > 0 || Direction == OUTGOING) {
                t += 2;
            } else {
                if (t + 2 >= count || Codes[t + 2] < 1)
                    return false;
                const size_t k = static_cast<size_t>(Codes[t + 2]);
                if (t + 2 + k >= count)
                    return false;
                for (size_t i = 1; i <= k; ++i)
                    if (Codes[t + 2 + i] < 0)
                        return false;
                // Only the marker, the 0 and k are stepped over. The delimiter codes stay in the
                // list as the literals that must follow the parameter.
                t += 3;
            }
            if (code == PT_PARAMETER)
                ++ParameterCount;
        } else {
            // Any other negative code makes the template illegal.
            return false;
        }
    }
    return true;
}

bool TPacketTemplate::Match(const TPacketCodes& codes, bool& complete, uint32_t& length) const
{
    if (!Legal || codes.Count() == 0)
        return false;
    const uint32_t end = Count();
    const uint32_t m = codes.Count();
    const int32_t* data = codes.Data();
    uint64_t x = 0;
    uint32_t t = 0;
    for (;;) {
        // Running out of either side ends the match as a fit so far. Template PT_PARAMETER 4
        // against 2 codes leaves x at 4 and t at 2: length 2, complete false, since the data is
        // shorter than the fixed parameter.
        if (x >= m || t >= end) {
            length = static_cast<uint32_t>(std::min<uint64_t>(m, x));
            complete = x <= m && t >= end;
            return true;
        }
        const int32_t code = Codes[t];
        if (code >= 0) {
            if (code != data[x])
                return false;
            ++t;
            ++x;
        } else if ((code == PT_PARAMETER || code == PT_SKIP) && t + 1 < end) {
            const int32_t n = Codes[t + 1];
            if (n > 0) {
                // A fixed-length parameter or skip takes n codes, whatever they are. x may pass m
                // here; the end check above then reports the match as incomplete.
                x += static_cast<uint64_t>(n);
                t += 2;
                continue;
            }
            if (t + 2 >= end)
                return false;
            const uint32_t k = static_cast<uint32_t>(Codes[t + 2]);
            if (t + 2 + k >= end)
                return false;
            const int32_t* delimiters = &Codes[t + 3];
            // Scans to where the delimiters start, also accepting a delimiter cut off at the end
            // of the data; the literals that follow then match them. Template PARAMETER 0 1 13, 13
            // against A B 13: x stops at 2, t goes to 3, the literal 13 matches, and the match is
            // complete with length 3.
            while (x < m && !DelimitersAt(codes, static_cast<uint32_t>(x), delimiters, k, true))
                ++x;
            t += 3;
        } else if (code == PT_REPEAT && t + 2 < end) {
            const int32_t n = Codes[t + 1];
            // A repeat cut off by the end of the data still fits so far.
            for (int32_t i = 0; i < n && x < m; ++i, ++x)
                if (data[x] != Codes[t + 2])
                    return false;
            t += 3;
        } else {
            return false;
        }
    }
}

std::unique_ptr<TParameters> ExtractParameters(const TPacketTemplate& packetTemplate, const TPacketCodes& codes)
{
    if (!packetTemplate.Legal || codes.Count() == 0)
        return nullptr;
    const std::vector<int32_t>& tpl = packetTemplate.Codes;
    const size_t end = tpl.size();
    const uint32_t m = codes.Count();
    const int32_t* data = codes.Data();
    std::vector<xstring> values;
    uint32_t x = 0;
    size_t t = 0;
    // Unlike Match, every template code must be met by data, and any shortfall returns null. Codes
    // after the template's end are ignored.
    while (t < end) {
        if (x >= m)
            return nullptr;
        const int32_t code = tpl[t];
        if (code >= 0) {
            if (code != data[x])
                return nullptr;
            ++t;
            ++x;
        } else if (code == PT_REPEAT) {
            if (!(t + 2 < end))
                ThrowExtract("TemplateIndex+2<Length");
            // Steps over the repeat's n codes if that many remain.
            const uint64_t n = static_cast<uint64_t>(std::max(tpl[t + 1], 0));
            if (x + n > m)
                return nullptr;
            x += static_cast<uint32_t>(n);
            t += 3;
        } else if (code == PT_PARAMETER || code == PT_SKIP) {
            if (!(t + 1 < end))
                ThrowExtract("TemplateIndex+1<Length");
            const int32_t n = tpl[t + 1];
            uint32_t first = x;
            if (n > 0) {
                if (uint64_t(x) + uint64_t(n) > m)
                    return nullptr;
                x += static_cast<uint32_t>(n);
                t += 2;
            } else {
                if (!(t + 2 < end))
                    ThrowExtract("TemplateIndex+2<Length");
                const uint32_t k = static_cast<uint32_t>(tpl[t + 2]);
                if (!(t + 2 + k < end))
                    ThrowExtract("TemplateIndex+2+(unsigned int)TemplateData[TemplateIndex+2]<Length");
                // The delimiter search is strict: a parameter whose delimiters never fully appear
                // yields null.
                while (x < m && !DelimitersAt(codes, x, &tpl[t + 3], k, false))
                    ++x;
                if (x >= m)
                    return nullptr;
                t += 3;
            }
            // A parameter's value is the low 8 bits of each code from first up to x; a skip yields
            // no value.
            if (code == PT_PARAMETER) {
                xstring value;
                for (uint32_t i = first; i < x; ++i)
                    value.push_back(static_cast<char>(data[i] & 0xFF));
                values.push_back(std::move(value));
            }
        } else {
            return nullptr;
        }
    }
    return std::make_unique<TParameters>(std::move(values));
}

std::unique_ptr<TPacketCodes> TPacketTemplate::Build(const std::vector<xstring>& parameters, xstream& log) const
{
    // "could not be send" and "acutally" in the texts below are kept on purpose: log watchers may search for them.
    if (!Legal) {
        log << "packet type '" << Name << "' could not be send because template not defined correctly.";
        return nullptr;
    }
    // parameters must hold exactly one value per PT_PARAMETER, in template order.
    if (parameters.size() != ParameterCount) {
        log << "packet type '" << Name << "' could not be send due to a wrong number of parameters."
            << " should be " << ParameterCount << " - acutally is " << static_cast<uint32_t>(parameters.size());
        return nullptr;
    }
    auto packet = std::make_unique<TPacketCodes>(this);
    uint32_t index = 0;
    for (uint32_t t = 0; t < Count();) {
        const int32_t code = Codes[t];
        if (IsBuildCode(code)) {
            packet->AppendCode(code);
            ++t;
        } else if (code == PT_REPEAT) {
            packet->AppendRepeated(Codes[t + 2], static_cast<uint32_t>(Codes[t + 1]));
            t += 3;
        } else if (code == PT_PARAMETER) {
            const xstring& value = parameters[index];
            const int32_t n = Codes[t + 1];
            // A fixed-length parameter must match its length exactly; a length of 0 takes any
            // size, including empty. index is reported 0-based.
            if (n > 0 && value.size() != static_cast<size_t>(n)) {
                log << "packet type '" << Name << "' could not be send due to a wrong parameter length."
                    << " the " << index << ". parameter should have a length of " << n << ", but has a length of "
                    << static_cast<uint32_t>(value.size()) << " characters.";
                return nullptr;
            }
            packet->AppendBytes(reinterpret_cast<const uint8_t*>(value.data()), static_cast<uint32_t>(value.size()));
            ++index;
            t += 2;
        } else {
            log << "packet type '" << Name << "' could not be send due to an illegal character."
                << " the numeric value of the " << t << ".character is " << static_cast<uint32_t>(code);
            return nullptr;
        }
    }
    return packet;
}

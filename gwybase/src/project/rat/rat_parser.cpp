#include "project/rat/rat_parser.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "project/rat/rat_control.h"
#include "project/rat/rat_scan.h"

namespace RAT {

namespace {

// A diagnostic line "<prefix><state><what><byte>" appended to lines.
void AppendDiagnostic(std::string& lines, int state, const char* what, uint8_t byte)
{
    lines += TSession::kDiagnosticPrefix;
    lines += std::to_string(state);
    lines += what;
    lines += std::to_string(static_cast<int>(byte));
    lines += '\n';
}

// Lines go out in one write, so a burst costs one call and not one per piece.
void WriteDiagnostics(const std::string& lines)
{
    if (!lines.empty())
        std::cerr.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

} // namespace

void TRATParser::Parse(TSession* session, const uint8_t* bytes, uint32_t length)
{
    if (!session || !bytes)
        return;
    uint32_t i = 0;
    while (i < length) {
        // Bytes up to the next control byte or DLE are data: taken as one run.
        if (!session->Escape && !NeedsEscape(bytes[i])) {
            const auto run = static_cast<uint32_t>(FindControl(bytes + i, length - i));
            if (run > 0) {
                ParseRun(session, bytes + i, run);
                i += run;
                if (i == length)
                    break;
            }
        }
        ParseByte(session, bytes[i++]);
    }
}

// What ParseData does for each byte of a run of unescaped data bytes.
void TRATParser::ParseRun(TSession* session, const uint8_t* bytes, uint32_t length)
{
    switch (session->State) {
    case TSession::PARSE_TOO_LONG:
        session->FrameBytes += length;
        return;
    case TSession::PARSE_HEADER:
    case TSession::PARSE_RAW_DATA:
    case TSession::PARSE_KEY:
    case TSession::PARSE_VALUE: {
        const uint64_t room = session->FrameBytes < maxFrameBytes_ ? maxFrameBytes_ - session->FrameBytes : 0;
        const auto taken = static_cast<uint32_t>(std::min<uint64_t>(length, room));
        session->FrameBytes += taken;
        // Most runs fit the buffer kept from earlier frames.
        if (taken <= static_cast<uint32_t>(session->Buffer.Capacity() - session->Buffer.Count()))
            session->Buffer.AppendWithin(bytes, static_cast<int32_t>(taken));
        else
            session->AppendData(bytes, taken);
        if (taken == length)
            return;
        // The frame is too long: the rest of it is skipped.
        TooLong(session);
        session->FrameBytes += length - taken;
        return;
    }
    default:
        break;
    }
    // The lines of the run go out in one write.
    std::string lines;
    for (uint32_t i = 0; i < length; ++i) {
        if (session->BadBytes >= TSession::kLoggedBadBytes) {
            // Past the logged lines of the burst the bytes are only counted.
            session->BadBytes += length - i;
            break;
        }
        if (session->CountBadByte())
            AppendDiagnostic(lines, session->State, " filter: ", bytes[i]);
    }
    WriteDiagnostics(lines);
}

void TRATParser::ResetParser(TSession* session, uint8_t byte)
{
    if (session->State == TSession::PARSE_ERROR && byte == SOH)
        Start(session);
}

void TRATParser::ParseByte(TSession* session, uint8_t byte)
{
    if (byte == DLE && !session->Escape) {
        session->Escape = true;
        return;
    }
    const bool control = byte >= SOH && byte <= BEL && !session->Escape;
    if (control)
        ParseControl(session, byte);
    else
        ParseData(session, byte);
    session->Escape = false;
}

void TRATParser::ParseControl(TSession* session, uint8_t byte)
{
    switch (session->State) {
    case TSession::PARSE_IDLE:
    case TSession::PARSE_DELIVERED:
        if (byte == SOH)
            Start(session);
        else
            SyntaxError(session, byte);
        break;
    case TSession::PARSE_HEADER:
        if (byte == BEL || byte == STX) {
            ReadNumber(session);
            session->Buffer.SetSize(0);
            if (byte == STX)
                session->State = TSession::PARSE_BODY;
        } else {
            SyntaxError(session, byte);
        }
        break;
    case TSession::PARSE_BODY:
        if (byte == ETX)
            session->State = TSession::PARSE_RAW_DATA;
        else
            SyntaxError(session, byte);
        break;
    case TSession::PARSE_RAW_DATA:
        if (byte == EOT) {
            Deliver(session);
        } else if (byte == ENQ) {
            session->State = TSession::PARSE_KEY;
            if (session->Buffer.Count() > 0) {
                std::cerr << "found 'key-start' after raw data block, drop raw data\n";
                session->Buffer.SetSize(0);
            }
        } else {
            SyntaxError(session, byte);
        }
        break;
    case TSession::PARSE_KEY:
        if (byte == EOT || byte == ENQ || byte == ACK || byte == BEL) {
            EndOfKey(session);
            if (byte == ACK)
                session->State = TSession::PARSE_VALUE;
            else if (byte == BEL)
                session->State = TSession::PARSE_RAW_DATA;
            else if (byte == EOT)
                Deliver(session);
        } else {
            SyntaxError(session, byte);
        }
        break;
    case TSession::PARSE_VALUE:
        if (byte == EOT || byte == ENQ || byte == BEL) {
            EndOfValue(session);
            if (byte == EOT)
                Deliver(session);
            else if (byte == ENQ)
                session->State = TSession::PARSE_KEY;
            else
                session->State = TSession::PARSE_RAW_DATA;
        } else {
            SyntaxError(session, byte);
        }
        break;
    case TSession::PARSE_TOO_LONG:
        if (byte == SOH) {
            Start(session);
        } else if (byte == EOT) {
            session->State = TSession::PARSE_DELIVERED;
            OnFrameTooLong(session);
        }
        break;
    default: // PARSE_ERROR: wait for SOH
        if (byte == SOH)
            Start(session);
        else
            Filter(session, byte);
        break;
    }
}

void TRATParser::ParseData(TSession* session, uint8_t byte)
{
    switch (session->State) {
    case TSession::PARSE_HEADER:
    case TSession::PARSE_RAW_DATA:
    case TSession::PARSE_KEY:
    case TSession::PARSE_VALUE:
        Append(session, byte);
        break;
    case TSession::PARSE_TOO_LONG:
        ++session->FrameBytes;
        break;
    default: // idle, body, error, delivered
        Filter(session, byte);
        break;
    }
}

void TRATParser::Append(TSession* session, uint8_t byte)
{
    if (session->FrameBytes >= maxFrameBytes_) {
        TooLong(session);
        ++session->FrameBytes;
        return;
    }
    ++session->FrameBytes;
    session->Buffer.Push(byte);
}

void TRATParser::TooLong(TSession* session)
{
    std::cerr << TSession::kDiagnosticPrefix << session->State << " frame too long, dropped after "
              << session->FrameBytes << " bytes\n";
    session->Buffer.SetSize(0);
    session->State = TSession::PARSE_TOO_LONG;
}

void TRATParser::OnFrameTooLong(TSession* /*session*/) {}

void TRATParser::Start(TSession* session)
{
    session->EndBadBurst();
    session->Buffer.SetSize(0);
    session->State = TSession::PARSE_HEADER;
    session->Type = 0;
    session->GroupId = 0;
    session->SessionId = 0;
    session->FrameBytes = 0;
    session->RecyclePairs();
}

// A peer may send any amount of garbage: only the first bad bytes of a burst get their line.
void TRATParser::Filter(TSession* session, uint8_t byte)
{
    if (!session->CountBadByte())
        return;
    std::string line;
    AppendDiagnostic(line, session->State, " filter: ", byte);
    WriteDiagnostics(line);
}

void TRATParser::SyntaxError(TSession* session, uint8_t byte)
{
    if (session->CountBadByte()) {
        std::string line;
        AppendDiagnostic(line, session->State, " syntax error: ", byte);
        WriteDiagnostics(line);
    }
    session->State = TSession::PARSE_ERROR;
    ResetParser(session, byte);
}

void TRATParser::Deliver(TSession* session)
{
    session->State = TSession::PARSE_DELIVERED;
    OnPacket(session);
}

void TRATParser::ReadNumber(TSession* session)
{
    const int32_t count = session->Buffer.Count();
    if (count == 0)
        return;
    uint32_t value = 0;
    const uint8_t* bytes = session->Buffer.Data();
    for (int32_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    if (session->Type == 0)
        session->Type = value;
    else if (session->GroupId == 0)
        session->GroupId = value;
    else if (session->SessionId == 0)
        session->SessionId = value;
}

void TRATParser::EndOfKey(TSession* session)
{
    if (session->Buffer.Count() == 0)
        return;
    session->Key.assign(reinterpret_cast<const char*>(session->Buffer.Data()),
                        static_cast<size_t>(session->Buffer.Count()));
    if (session->StoreKey(session->Key))
        session->FrameBytes += kPairCost;
    session->Buffer.SetSize(0);
}

void TRATParser::EndOfValue(TSession* session)
{
    if (session->Pairs && session->Buffer.Count() > 0 && !session->Key.empty()) {
        // Only a key stored in this packet takes the value; the current key may be left
        // from an earlier packet when this one's key was empty.
        const auto stored = session->Pairs->find(session->Key);
        if (stored != session->Pairs->end())
            stored->second.assign(reinterpret_cast<const char*>(session->Buffer.Data()),
                                  static_cast<size_t>(session->Buffer.Count()));
    }
    session->Buffer.SetSize(0);
}

} // namespace RAT

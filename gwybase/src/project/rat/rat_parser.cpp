/*
 * Drives a byte-by-byte state machine over each TSession. A frame is SOH, then header numbers each
 * ended by BEL or STX, then ETX, then raw data and ENQ key ACK value pairs separated by ENQ or
 * BEL, then EOT. DLE marks the next byte as data. Parse splits each chunk at the control bytes
 * TControlScan finds: runs of data go to ParseRun, whole keys and values go straight to the pairs
 * through TakePiece, and single bytes go to ParseByte. FrameBytes counts each frame against
 * maxFrameBytes_; past that limit the frame is only counted up to EOT and then reported through
 * OnFrameTooLong.
 */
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
    // With state 3 and byte 255 the line is the prefix followed by "3 filter: 255"; the state
    // shows as its number.
    lines += TSession::kDiagnosticPrefix;
    lines += std::to_string(state);
    lines += what;
    lines += std::to_string(static_cast<int>(byte));
    lines += '\n';
}

// Lines go out in one write, so a burst costs one call and not one per piece.
void WriteDiagnostics(const std::string& lines)
{
    // An empty string writes nothing, as when every byte of a run was past the logged ones.
    if (!lines.empty())
        std::cerr.write(lines.data(), static_cast<std::streamsize>(lines.size()));
}

} // namespace

void TRATParser::Parse(TSession* session, const uint8_t* bytes, uint32_t length)
{
    // Without a session or bytes the chunk is dropped; a zero length does nothing.
    if (!session || !bytes)
        return;
    // Next is asked only with rising indexes below, as the scan requires.
    TControlScan scan(bytes, length);
    uint32_t i = 0;
    while (i < length) {
        // Bytes up to the next control byte or DLE are data: taken as one run.
        if (!session->Escape) {
            const auto next = static_cast<uint32_t>(scan.Next(i));
            if (next > i) {
                // A piece that ends inside this chunk is handed on directly, and its ending
                // control byte is consumed with it; otherwise the run is copied.
                if (next < length && TakePiece(session, bytes + i, next - i, bytes[next])) {
                    i = next + 1;
                    continue;
                }
                // The run stops at next, so the control byte or DLE there goes to ParseByte below;
                // a run that reaches the chunk's end leaves nothing more.
                ParseRun(session, bytes + i, next - i);
                i = next;
                if (i == length)
                    break;
            }
        }
        // A control byte, a DLE, or any byte right after an escape goes through the state machine
        // one at a time.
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
        // room is 0 once the limit is reached, never a wrapped value: with a limit of 100,
        // FrameBytes 90 and a run of 25, 10 bytes are kept and 15 are only counted.
        const uint64_t room = session->FrameBytes < maxFrameBytes_ ? maxFrameBytes_ - session->FrameBytes : 0;
        const auto taken = static_cast<uint32_t>(std::min<uint64_t>(length, room));
        session->FrameBytes += taken;
        session->Buffer.Append(bytes, taken);
        if (taken == length)
            return;
        // The frame is too long: the rest of it is skipped.
        TooLong(session);
        // FrameBytes keeps counting every byte, so OnFrameTooLong sees the frame's full size.
        session->FrameBytes += length - taken;
        return;
    }
    // Idle, body, error and delivered take no data, so each byte of the run is a bad byte.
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
    // SyntaxError calls this after setting the error state, so an SOH that breaks a frame starts
    // the next frame at once instead of being lost.
    if (session->State == TSession::PARSE_ERROR && byte == SOH)
        Start(session);
}

void TRATParser::ParseByte(TSession* session, uint8_t byte)
{
    // The DLE itself is not kept, and an escaped DLE is taken as data.
    if (byte == DLE && !session->Escape) {
        session->Escape = true;
        return;
    }
    // Only SOH..BEL count as control; any other byte, and any byte after DLE, is data.
    const bool control = byte >= SOH && byte <= BEL && !session->Escape;
    if (control)
        ParseControl(session, byte);
    else
        ParseData(session, byte);
    // The escape covers exactly one byte.
    session->Escape = false;
}

void TRATParser::ParseControl(TSession* session, uint8_t byte)
{
    switch (session->State) {
    // Outside a frame only SOH is expected; a delivered packet stays in the session until this SOH
    // clears it.
    case TSession::PARSE_IDLE:
    case TSession::PARSE_DELIVERED:
        if (byte == SOH)
            Start(session);
        else
            SyntaxError(session, byte);
        break;
    case TSession::PARSE_HEADER:
        if (byte == BEL || byte == STX) {
            // Each BEL or STX closes one header number, and STX also closes the header: three
            // numbers arrive as n BEL n BEL n STX.
            ReadNumber(session);
            session->Buffer.Clear();
            if (byte == STX)
                session->State = TSession::PARSE_BODY;
        } else {
            SyntaxError(session, byte);
        }
        break;
    // Data bytes between STX and ETX are filtered, not kept.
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
            // Raw data survives only when EOT follows it; an ENQ after it drops it.
            if (session->Buffer.Count() > 0) {
                std::cerr << "found 'key-start' after raw data block, drop raw data\n";
                session->Buffer.Clear();
            }
        } else {
            SyntaxError(session, byte);
        }
        break;
    case TSession::PARSE_KEY:
    case TSession::PARSE_VALUE:
        EndPiece(session, byte, Piece(session));
        break;
    // Other control bytes are ignored in an oversized frame; SOH abandons the frame without a
    // report, while EOT reports it.
    case TSession::PARSE_TOO_LONG:
        if (byte == SOH) {
            Start(session);
        } else if (byte == EOT) {
            session->State = TSession::PARSE_DELIVERED;
            OnFrameTooLong(session);
        }
        break;
    // Also reached for any state not listed above.
    default: // PARSE_ERROR: wait for SOH
        if (byte == SOH)
            Start(session);
        else
            Filter(session, byte);
        break;
    }
}

// In a key, ENQ ends the key without a value and stays in the key state for the next one, and only
// ACK leads to a value. A value ends only at EOT, ENQ or BEL, so ACK inside a value is a syntax
// error.
void TRATParser::EndPiece(TSession* session, uint8_t byte, std::string_view piece)
{
    if (session->State == TSession::PARSE_KEY) {
        if (byte == EOT || byte == ENQ || byte == ACK || byte == BEL) {
            EndOfKey(session, piece);
            if (byte == ACK)
                session->State = TSession::PARSE_VALUE;
            else if (byte == BEL)
                session->State = TSession::PARSE_RAW_DATA;
            else if (byte == EOT)
                Deliver(session);
        } else {
            SyntaxError(session, byte);
        }
        return;
    }
    if (byte == EOT || byte == ENQ || byte == BEL) {
        EndOfValue(session, piece);
        if (byte == EOT)
            Deliver(session);
        else if (byte == ENQ)
            session->State = TSession::PARSE_KEY;
        else
            session->State = TSession::PARSE_RAW_DATA;
    } else {
        SyntaxError(session, byte);
    }
}

bool TRATParser::TakePiece(TSession* session, const uint8_t* bytes, uint32_t length, uint8_t end)
{
    const bool piece = session->State == TSession::PARSE_KEY || session->State == TSession::PARSE_VALUE;
    // Refused when the piece goes on past an escaped byte, when part of it already sits in Buffer
    // from an earlier chunk, or when it would pass the limit; the first limit test keeps
    // maxFrameBytes_ - FrameBytes from wrapping.
    if (!piece || end == DLE || session->Buffer.Count() != 0 || session->FrameBytes >= maxFrameBytes_ ||
        length > maxFrameBytes_ - session->FrameBytes)
        return false;
    session->FrameBytes += length;
    // The view points into the received chunk, not into Buffer.
    EndPiece(session, end, {reinterpret_cast<const char*>(bytes), length});
    return true;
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
    // Past the limit, bytes are only counted.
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
    // The byte that crosses the limit is counted but not kept, like the rest of the frame.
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
    // The rest of the frame is only counted: what was kept of it goes back at once.
    session->Buffer.Release();
    // Type, GroupId, SessionId and the pairs are left as they are, for OnFrameTooLong.
    session->State = TSession::PARSE_TOO_LONG;
}

// The default drops the report; the session is reset at the next SOH.
void TRATParser::OnFrameTooLong(TSession* /*session*/) {}

void TRATParser::Start(TSession* session)
{
    session->EndBadBurst();
    session->Buffer.Clear();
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
    // The state is set before OnPacket, so bytes after EOT up to the next SOH are filtered.
    session->State = TSession::PARSE_DELIVERED;
    OnPacket(session);
}

// Reads the collected bytes as one big-endian number into the first of Type, GroupId and SessionId
// still at 0: bytes 01 02 give 258. An empty field is skipped, a 0 leaves the slot free for the
// next number, and more than four bytes keep only the last four. A number arriving after all three
// are set is dropped.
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

// The piece of the frame collected since the last control byte.
std::string_view TRATParser::Piece(const TSession* session)
{
    // The view is valid only until Buffer next changes.
    return {reinterpret_cast<const char*>(session->Buffer.Data()), static_cast<size_t>(session->Buffer.Count())};
}

void TRATParser::EndOfKey(TSession* session, std::string_view key)
{
    if (key.empty())
        return;
    // Each stored key adds kPairCost to FrameBytes, so many short pairs also reach the limit: a
    // 3-byte key counts 3 + 96 = 99 bytes.
    if (session->StoreKey(key))
        session->FrameBytes += kPairCost;
    session->Buffer.Clear();
}

void TRATParser::EndOfValue(TSession* session, std::string_view value)
{
    // Only a key stored in this packet takes the value; with an empty key the value goes to
    // the packet's key before it.
    if (!value.empty())
        session->StoreValue(value);
    // Clearing here and in EndOfKey lets the next piece start in an empty Buffer, which TakePiece
    // requires.
    session->Buffer.Clear();
}

} // namespace RAT

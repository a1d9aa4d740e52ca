/*
 * Implements the telnet layer over the protocol state reached through State. Start gives each
 * option row its start state and sends the requests. Input runs a byte parser whose position
 * survives between calls. It strips IAC sequences, passes option answers to Negotiate and
 * subnegotiations to EndSubnegotiation, and hands the remaining data to the session callback.
 * Negotiate and UpdateOption move each row of OptionTable between requested, on and off. SetOption
 * lets the server offer or withdraw its own ECHO and SUPPRESS-GO-AHEAD.
 */
#include "project/admin/console/telnet.h"

#include <iostream>

#include "generic/socket/socketbase.h"
#include "project/admin/console/connection_send.h"

using namespace telnet;

namespace {

// A value no byte equals: the row has no such answer.
constexpr int NoCommand = 256;
// Window width taken when the client reports 0 (unknown).
constexpr int UnknownWidth = 80;

// These are the per-row states kept in State->Options. Requested means a request went out and no
// answer has come yet; Negotiate leaves a row in the offer state as it is.
constexpr int StateRequested = 0;
constexpr int StateOn = 1;
constexpr int StateOff = 2;
constexpr int StateOffer = 4;

// Parser states.
enum : int {
    PData = 0,
    PCommand = 1,
    PWill = 2,
    PWont = 3,
    PDo = 4,
    PDont = 5,
    PSubOption = 6,
    PSubData = 7,
    PSubCommand = 8,
    PDataAfterCr = 9,
};

// Request and Refusal are the commands this side sends for the option. Positive and Negative are
// the client's answers that turn the row on or off, and Initial is the state Start gives the row.
struct TOptionRow {
    int Request;
    int Refusal;
    int Positive;
    int Negative;
    int Option;
    int Initial;
};

// Rows 1 to 3 are the client's ECHO and SGA rows that UpdateOption requests again. Row 5 is the
// client's BINARY, which Input checks for CR handling, and rows 6 and 7 are the server's own
// offers.
constexpr TOptionRow OptionTable[TProtocolState::OptionRows] = {
    {DO, DONT, WILL, WONT, OPT_NAWS, StateRequested},
    {DO, DONT, WILL, WONT, OPT_ECHO, StateRequested},
    {DO, DONT, WILL, WONT, OPT_SGA, StateRequested},
    {DO, DONT, WILL, WONT, OPT_SGA, StateOff},
    {WILL, WONT, DO, DONT, OPT_BINARY, StateOff},
    {DO, DONT, WILL, WONT, OPT_BINARY, StateOff},
    {WILL, WONT, DO, NoCommand, OPT_ECHO, StateOffer},
    {WILL, WONT, DO, NoCommand, OPT_SGA, StateOffer},
};

constexpr size_t RowClientBinary = 5;
constexpr size_t RowOfferEcho = 6;

} // namespace

TTelnet::TTelnet(const TProtocolContext& context) : TProtocolHandler(context) {}

// The three bytes go to the direct connection when one is set, otherwise to the peer for this
// connection; with neither, nothing is sent.
void TTelnet::Send(int command, int option)
{
    const uint8_t bytes[3] = {IAC, uint8_t(command), uint8_t(option)};
    if (State->Context.Connection)
        State->Context.Connection->Write(std::string(bytes, bytes + sizeof(bytes)));
    else if (State->Context.Peer)
        State->Context.Peer->Write(State->Context.PeerConnection, bytes, sizeof(bytes));
}

void TTelnet::Start()
{
    // Only rows that start as requested send a request; rows that start off or as offers wait for
    // the client or SetOption.
    for (size_t row = 0; row < TProtocolState::OptionRows; ++row) {
        State->Options[row] = OptionTable[row].Initial;
        if (OptionTable[row].Initial == StateRequested)
            Send(OptionTable[row].Request, OptionTable[row].Option);
    }
}

void TTelnet::Deliver(std::string& data)
{
    // Emptying the buffer lets Input deliver at a break and again at the end without sending the
    // same bytes twice.
    if (!data.empty() && State->Context.Callback)
        State->Context.Callback->OnData(data.data(), uint32_t(data.size()));
    data.clear();
}

void TTelnet::Input(const char* data, uint32_t length)
{
    std::string plain;
    plain.reserve(length);
    TProtocolState& state = *State;
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = uint8_t(data[i]);
        // The parser state lives in the shared state, so a command split over two Input calls
        // resumes at the byte where the last call stopped.
        switch (state.Parser) {
        case PData:
        case PDataAfterCr:
            // After a CR in non-binary mode, a NUL is the second byte of the telnet CR NUL pair
            // and is dropped, so "\r\0" delivers only "\r"; any other byte is handled as data.
            if (state.Parser == PDataAfterCr && byte == 0) {
                state.Parser = PData;
                break;
            }
            if (byte == IAC) {
                state.Parser = PCommand;
                break;
            }
            plain.push_back(char(byte));
            // A CR arms the NUL check only while the client's BINARY row is not on.
            state.Parser = byte == 13 && state.Options[RowClientBinary] != StateOn ? PDataAfterCr : PData;
            break;
        case PCommand:
            state.Parser = PData;
            switch (byte) {
            case DO: state.Parser = PDo; break;
            case DONT: state.Parser = PDont; break;
            case WILL: state.Parser = PWill; break;
            case WONT: state.Parser = PWont; break;
            case SB: state.Parser = PSubOption; break;
            // IAC IAC is an escaped data byte 255.
            case IAC: plain.push_back(char(IAC)); break;
            case BRK:
                // Data before the break reaches the session first.
                Deliver(plain);
                if (state.Context.Callback)
                    state.Context.Callback->OnTelnetCommand(BRK);
                break;
            default: break; // data mark and the other commands are consumed
            }
            break;
        // The byte after WILL, WONT, DO or DONT is the option; the parser returns to data before
        // negotiating.
        case PWill: state.Parser = PData; Negotiate(WILL, byte); break;
        case PWont: state.Parser = PData; Negotiate(WONT, byte); break;
        case PDo: state.Parser = PData; Negotiate(DO, byte); break;
        case PDont: state.Parser = PData; Negotiate(DONT, byte); break;
        case PSubOption:
            // Each SB starts an empty buffer and clears the cut flag, so a limit is reported at
            // most once per subnegotiation.
            state.SubOption = byte;
            state.Sub.clear();
            state.SubCut = false;
            state.Parser = PSubData;
            break;
        case PSubData:
            // Inside a subnegotiation an IAC counts only if SE follows; for IAC followed by any
            // other byte, the second byte is kept as data.
            if (byte == IAC)
                state.Parser = PSubCommand;
            else
                AddSubByte(byte);
            break;
        case PSubCommand:
            if (byte == SE) {
                EndSubnegotiation();
                state.Parser = PData;
            } else {
                AddSubByte(byte);
                state.Parser = PSubData;
            }
            break;
        // An unknown parser value falls back to data.
        default: state.Parser = PData; break;
        }
    }
    Deliver(plain);
}

void TTelnet::AddSubByte(uint8_t byte)
{
    // At most MaxSubnegotiation bytes are kept. OnLimit runs only for the first dropped byte,
    // because SubCut stays set until the next SB.
    if (State->Sub.size() < MaxSubnegotiation) {
        State->Sub.push_back(byte);
        return;
    }
    if (!State->SubCut && State->Context.Callback)
        State->Context.Callback->OnLimit("telnet subnegotiation of option " + std::to_string(State->SubOption) +
                                         " cut at " + std::to_string(MaxSubnegotiation) + " bytes");
    State->SubCut = true;
}

void TTelnet::EndSubnegotiation()
{
    const std::vector<uint8_t>& sub = State->Sub;
    // NAWS carries width and height as two big-endian 16-bit values, so bytes 0, 80, 0, 24 give 80
    // by 24; fewer than four bytes change nothing.
    if (State->SubOption == OPT_NAWS) {
        if (sub.size() >= 4) {
            // 0 means unknown: an unknown width is taken as 80, an unknown height stays.
            const int width = sub[0] * 256 + sub[1];
            const int height = sub[2] * 256 + sub[3];
            State->Width = width == 0 ? UnknownWidth : width;
            if (height != 0)
                State->Height = height;
        }
    } else if (State->SubOption != OPT_TTYPE) {
        std::cerr << State->SubOption << std::endl;
    }
    State->Sub.clear();
    // This asks to free the buffer's capacity between subnegotiations.
    State->Sub.shrink_to_fit();
}

void TTelnet::Negotiate(int command, int option)
{
    for (size_t row = 0; row < TProtocolState::OptionRows; ++row) {
        const TOptionRow& entry = OptionTable[row];
        // The first row whose option matches and whose positive or negative answer equals the
        // command is used. For example, DO ECHO skips row 1 (answers WILL and WONT) and reaches
        // the server's offer row 6.
        if (entry.Option != option || (entry.Positive != command && entry.Negative != command))
            continue;
        int& state = State->Options[row];
        // A positive answer to an outstanding request turns the row on without a reply. One to a
        // row that is off turns it on and sends the row's request.
        if (entry.Positive == command) {
            if (state == StateRequested) {
                state = StateOn;
            } else if (state == StateOff) {
                state = StateOn;
                Send(entry.Request, entry.Option);
            }
        } else if (state == StateRequested) {
            state = StateOff;
            UpdateOption(row, 0);
        } else if (state == StateOn) {
            state = StateOff;
            Send(entry.Refusal, entry.Option);
            UpdateOption(row, 0);
        }
        return;
    }
    // No row covers this option: DO gets WONT and WILL gets DONT, while WONT and DONT get no
    // reply.
    if (command == DO)
        Send(WONT, option);
    else if (command == WILL)
        Send(DONT, option);
}

void TTelnet::UpdateOption(size_t row, int value)
{
    const TOptionRow& entry = OptionTable[row];
    const bool offer = entry.Initial == StateOffer;
    // For the client's ECHO row and the server's ECHO offer, Echo is the inverse of value, so a
    // refusal sets Echo to 1.
    if (entry.Option == OPT_ECHO && (entry.Request == DO || offer))
        State->Echo = value ? 0 : 1;
    // For the client's SGA rows GoAhead is the inverse of value; for the server's SGA offer it is
    // value itself.
    if (entry.Option == OPT_SGA) {
        if (entry.Request == DO)
            State->GoAhead = value ? 0 : 1;
        else if (offer)
            State->GoAhead = value;
    }
    if (State->Negotiated)
        return;
    // The first answer: the client's own echo and go-ahead are asked for once more.
    for (size_t again = 1; again <= 3; ++again) {
        // Rows 1 to 3 that ended off are set back to requested and their request is sent again;
        // Negotiated then stops any further repeat.
        if (State->Options[again] == StateOff) {
            State->Options[again] = StateRequested;
            Send(OptionTable[again].Request, OptionTable[again].Option);
        }
    }
    State->Negotiated = 1;
}

void TTelnet::SetOption(int option, bool on)
{
    if (option == OPT_ECHO) {
        // Nothing is sent when Echo already equals on. Otherwise on sends WONT and off sends WILL,
        // and UpdateOption with the inverse value leaves Echo equal to on.
        if (int(on) == State->Echo)
            return;
        Send(on ? WONT : WILL, OPT_ECHO);
        UpdateOption(RowOfferEcho, on ? 0 : 1);
    } else if (option == OPT_SGA) {
        // Work is done only while GoAhead equals on, and afterwards GoAhead holds the inverse of
        // on. For example, on with GoAhead 1 sends WONT SGA and leaves GoAhead 0.
        if (int(on) != State->GoAhead)
            return;
        Send(on ? WONT : WILL, OPT_SGA);
        State->GoAhead = on ? 0 : 1;
    }
}

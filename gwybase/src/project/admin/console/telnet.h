#pragma once
// TTelnet: the telnet layer of a console connection. Strips and answers telnet commands,
// negotiates NAWS, ECHO, SUPPRESS-GO-AHEAD and BINARY from a fixed option table, keeps the
// client's window size and hands the data bytes to the session.
#include <cstdint>
#include <string>

#include "project/admin/console/protocol.h"

namespace telnet {

constexpr uint8_t SE = 240;
constexpr uint8_t DM = 242;
constexpr uint8_t BRK = 243;
constexpr uint8_t SB = 250;
constexpr uint8_t WILL = 251;
constexpr uint8_t WONT = 252;
constexpr uint8_t DO = 253;
constexpr uint8_t DONT = 254;
constexpr uint8_t IAC = 255;

constexpr uint8_t OPT_BINARY = 0;
constexpr uint8_t OPT_ECHO = 1;
constexpr uint8_t OPT_SGA = 3;
constexpr uint8_t OPT_TTYPE = 24;
constexpr uint8_t OPT_NAWS = 31;

// Most bytes kept of one subnegotiation; the rest is dropped.
constexpr size_t MaxSubnegotiation = 1024;

} // namespace telnet

class TTelnet : public TProtocolHandler {
public:
    explicit TTelnet(const TProtocolContext& context);

    // Sets the start states and requests NAWS, ECHO and SUPPRESS-GO-AHEAD.
    void Start() override;
    void Input(const char* data, uint32_t length) override;
    // ECHO (1) and SUPPRESS-GO-AHEAD (3) offered or withdrawn by the server.
    void SetOption(int option, bool on) override;

private:
    void Send(int command, int option);
    void Negotiate(int command, int option);
    void UpdateOption(size_t row, int value);
    void AddSubByte(uint8_t byte);
    void EndSubnegotiation();
    void Deliver(std::string& data);
};

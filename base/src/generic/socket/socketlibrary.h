#pragma once
// TSocketLibrary: the process-wide socket start-up state and the host-name and address
// look-ups of this machine.
#include <string>
#include <vector>

#include "generic/string/xstring.h"

class TSocketLibrary {
public:
    // The process-wide object, made (and the socket layer started) on first call.
    static TSocketLibrary& Instance();

    TSocketLibrary(const TSocketLibrary&) = delete;
    TSocketLibrary& operator=(const TSocketLibrary&) = delete;

    // Ends the socket layer when it was started; called once by main at exit.
    void Cleanup();

    bool IsStarted() const { return Started; }
    bool IsIPv6Available() const { return IPv6Available; }

    // Name of this machine: the canonical name of "localhost" when that is another name,
    // else the system host name; "" when neither is known.
    xstring GetLocalHostName() const;
    // Address texts of host (this machine when empty) for family 2, 23 or any (other values),
    // in resolver order; empty when the name cannot be resolved.
    std::vector<xstring> GetHostAddresses(const std::string& host, int family) const;
    // First address of this machine for family; else "127.0.0.1", or for 23 "::1" when IPv6
    // is available and "" when not.
    xstring GetHostAddress(int family) const;
    // "%02X:%02X:%02X:%02X:%02X:%02X" of the first network adapter with a hardware address;
    // "" when there is none or the layer is not started.
    xstring GetMacAddress() const;

private:
    TSocketLibrary();

    bool Started = false;
    bool IPv6Available = false;
};

// TConsole: "time", "find", "ipconfig", "getip", "ping" and "xxx".
#include <ctime>
#include <sstream>

#include "generic/date/xtime.h"
#include "generic/socket/socketlibrary.h"
#include "generic/socket/sockettools.h"
#include "project/admin/console/console.h"
#include "project/admin/console/console_host.h"
#include "project/admin/console/console_words.h"

namespace {

constexpr uint8_t AddressColour = 220;

// The line without its command word, blanks trimmed.
xstring Argument(const xstring& line)
{
    xstring rest = line;
    rest.CutHead(" ");
    rest.Trim(' ');
    return rest;
}

} // namespace

// A number of 0, and also an empty argument (which FittingNumber reads as 0), shows the current
// time with the DST flag and the zone offset; any other number is taken as a timestamp.
void TConsole::ShowTime(const xstring& line)
{
    xstring rest = line;
    rest.CutHead("time");
    rest.Trim(' ');
    int64_t number = 0;
    // Digits beyond 64 signed bits make the timestamp invalid; text after the digits is ignored.
    if (!console_words::FittingNumber(rest, number)) {
        Output->Write("invalid timestamp\r\n", colour::None);
        return;
    }
    xtime time;
    xstring tail = "\r\n";
    if (number != 0) {
        time = xtime(number);
    } else {
        time = xtime(true);
        // tzset is called so that the global timezone, in seconds west of UTC, reflects the
        // current zone setting, e.g. -3600 for one hour east.
        tzset();
        tail = " dst: " + std::string(xtime::IsDST() ? "1" : "0") + " gmt: " + std::to_string(long(timezone)) + "\r\n";
    }
    // A timestamp that xtime does not accept as valid also prints "invalid timestamp".
    Output->Write(time.IsValid() ? time.Format("%Y.%m.%d %H:%M:%S.%s") + tail : xstring("invalid timestamp\r\n"),
                  colour::None);
}

void TConsole::FindText(const xstring& /*line*/)
{
    if (!Instance)
        return;
    // No search runs in either case; only the message depends on whether the in-house database is
    // connected.
    Output->Write(Instance->IsInhouseConnected() ? "fts not enabled\r\n" : "database not connected\r\n", colour::Grey);
}

void TConsole::ShowNetworkConfig(const xstring& /*line*/) { Output->Write("not supported\r\n", colour::Grey); }

void TConsole::GetIp(const xstring& line)
{
    const xstring host = Argument(line);
    const std::vector<xstring> addresses = TSocketLibrary::Instance().GetHostAddresses(host, 0);
    if (addresses.empty()) {
        Output->Write("host '" + host + "' not found\r\n", colour::Grey);
        return;
    }
    // An empty host is passed on as it is and titled "localhost".
    Output->Write("\r\n" + (host.empty() ? xstring("localhost") : host) + "\r\n\r\n", colour::White);
    for (const xstring& address : addresses)
        Output->Write(" " + address + "\r\n", AddressColour);
    Output->Write("\r\n", colour::White);
}

void TConsole::PingHost(const xstring& line)
{
    xstring host = line;
    host.CutHead(" ");
    std::ostringstream report;
    report << "\r\n";
    // Socket tools are set up before every ping.
    InitSocketTools();
    Ping(host, report);
    Output->Write(report.str(), colour::White);
}

void TConsole::PassToDispatcher(const xstring& line)
{
    // Only lines starting with "xxx" are passed on, with those three characters removed, e.g. "xxx
    // reload" passes " reload" with its blank.
    if (Instance && line.compare(0, 3, "xxx") == 0)
        Instance->HandleProjectText(line.substr(3));
}

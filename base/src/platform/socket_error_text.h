#pragma once
// A short English text of a WinSock error number, for log lines and the web pages.
#include <string>

namespace platform {

// "connection refused", "timed out", ...; "socket error N" for numbers without a text.
std::string SocketErrorText(int error);

} // namespace platform

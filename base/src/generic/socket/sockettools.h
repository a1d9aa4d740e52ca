#pragma once
// Stateless network tools: address texts, host resolution, the Internet checksum and ping.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "generic/string/xstring.h"

struct sockaddr;

// Makes sure the socket layer is started; callers run it before the tools.
void InitSocketTools();

// "%u.%u.%u.%u" of 4 bytes in network order; null with errno ENOSPC when the text and its
// terminator do not fit into size bytes.
char* IPv4ToText(const uint8_t* bytes, char* buffer, size_t size);
// Text of 16 address bytes: lower-case groups, the longest zero run (first on a tie, two groups
// at least) as "::", and the IPv4 forms "::a.b.c.d" and "::ffff:a.b.c.d"; null with errno
// ENOSPC when it does not fit.
char* IPv6ToText(const uint8_t* bytes, char* buffer, size_t size);
// Family 2 -> IPv4ToText, 23 -> IPv6ToText; other families give null with errno EINVAL.
char* AddressToText(int family, const void* bytes, char* buffer, size_t size);
// Text of an IPv4 or IPv6 socket address; "" for null or another family.
xstring SockAddrToText(const sockaddr* address);
// Dotted IPv4 text of the first address of name; false when the name is not found.
bool ResolveHost(const std::string& name, xstring& text);

// Internet checksum (RFC 1071) of the bytes, words taken high byte first; 0xFFFF (-1) for a
// length below 1. Store it into a packet high byte first.
uint16_t IcmpChecksum(const void* data, int length);
// True when the folded sum of the bytes (checksum included) is 0xFFFF; false for length < 1.
bool IcmpChecksumValid(const void* data, int length);

// Four ICMP echo requests to host with a report written to out. 0 after a complete run; -1 for
// an IPv6 address or an unknown host; else the WinSock error of the failed step.
int Ping(const std::string& host, std::ostream& out);

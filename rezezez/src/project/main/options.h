#pragma once
// The options the program knows, and its usage text.
#include <string>

#include "generic/string/xstring.h"

// Exit code of a command line with an option the program does not know.
constexpr int kExitWrongParameters = 22;

// The first token of the command line that is no option of the program; "" when every one is.
// The folder after "--f" is no option, also when it is quoted and holds blanks; a token that
// begins with "-" is never a value.
std::string UnknownOption(const xtokens& commandLine);
// The first option whose value is missing, empty or another option ("--f --stop", "-#",
// "--tz:"); "" when every option has its value.
std::string OptionWithoutValue(const xtokens& commandLine);
// What is wrong with the command line, as the program says it ("option '--f' needs a value",
// "unknown option '-x'"); "" when nothing is.
std::string CommandLineFault(const xtokens& commandLine);
// The forms of the command line, one a line.
std::string UsageText(const std::string& program);

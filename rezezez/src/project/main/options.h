#pragma once
// The options the program knows, and its usage text.
#include <string>
#include <vector>

#include "generic/string/xstring.h"

// Exit code of a wrong command line: an option the program does not know, one without its
// value or given twice, an empty argument, a time zone that names no zone.
constexpr int kExitWrongParameters = 22;

// The first token of the command line that is no option of the program; "" when every one is.
// The folder after "--f" is no option, also when it is quoted and holds blanks; a token that
// begins with "-" is never a value.
std::string UnknownOption(const xtokens& commandLine);
// The first option whose value is missing, empty or another option ("--f --stop", "-#",
// "--tz:"); "" when every option has its value.
std::string OptionWithoutValue(const xtokens& commandLine);
// The first option given more than once ("--f" for "--f a --f b", "--tz:" for "--tz:A --tz:B");
// "" when each is given once. Checked after UnknownOption, so every token is an option.
std::string RepeatedOption(const xtokens& commandLine);
// Which of the arguments (argv after the program name) is empty or only blanks, which the
// joined command line would lose ("argument 3 is empty"); "" when none is.
std::string EmptyArgument(const std::vector<std::string>& arguments);
// The value of "--tz:" when it names no zone of the time-zone database in folder and is no
// POSIX rule (IsKnownTimeZone); "" when it does or the option is not given.
std::string UnknownTimeZone(const xtokens& commandLine, const std::string& folder);
// What is wrong with the command line, as the program says it ("option '--f' needs a value",
// "unknown option '-x'", "option '--f' given twice", "unknown time zone 'X'"); "" when
// nothing is.
std::string CommandLineFault(const xtokens& commandLine);
// The forms of the command line, one a line.
std::string UsageText(const std::string& program);

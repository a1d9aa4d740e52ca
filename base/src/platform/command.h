#pragma once
// Runs a program with an argument list (no shell) and waits for it.
#include <string>
#include <vector>

namespace platform {

// The program is looked up in PATH when it holds no "/". Returns its exit status, or -1
// when it could not be started or did not exit normally; its standard output goes to
// output when one is given.
int RunCommand(const std::vector<std::string>& arguments, std::string* output = nullptr);

} // namespace platform

#pragma once
// An update package built with Python's zipfile, independent of the program's ZIP code.
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generic/string/xstring.h"

// The package with the given items (name, content); scratch is a folder for the script.
inline void MakeUpdatePackage(const std::string& scratch, const std::string& package,
                              const std::vector<std::pair<std::string, std::string>>& items)
{
    std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
    for (size_t i = 0; i < items.size(); ++i)
        script += "z.writestr(sys.argv[" + std::to_string(2 + 2 * i) + "], bytes.fromhex(sys.argv[" +
            std::to_string(3 + 2 * i) + "]))\n";
    script += "z.close()\n";
    std::ofstream(scratch + "make.py") << script;
    std::string command = "python3 '" + scratch + "make.py' '" + package + "'";
    for (const auto& [name, content] : items)
        command += " '" + name + "' '" + xstring(content).BytesToHex() + "'";
    ASSERT_EQ(0, std::system(command.c_str()));
}

#pragma once
// Builds the web content file ("gui.gwy") from a folder of web files: what the program does
// for "--build-web".
#include <string>

namespace WebBuild {

constexpr const char* ContentFile = "gui.gwy";
constexpr const char* WebPrefix = "/gwy/";

// Imports the folder into the content file (created when missing) under the prefix, then
// compacts and closes it. An unchanged folder changes no row; files that are gone lose their
// rows. False when the file cannot be opened writable, or the folder is missing or empty.
bool BuildContent(const std::string& folder, const std::string& contentFile,
                  const std::string& prefix = WebPrefix);

} // namespace WebBuild

/*
 * Opens the content file writable and imports the folder under the prefix. It then stops, vacuums
 * and closes the store; the result is the import's alone.
 */
#include "generic/sqlweb/webbuild.h"

#include "generic/sqlweb/sqlwebhandler.h"

namespace WebBuild {

bool BuildContent(const std::string& folder, const std::string& contentFile, const std::string& prefix)
{
    TSQLWebHandler store;
    if (!store.OpenContent(contentFile, false))
        return false;
    const bool imported = store.ImportDirectory(folder, prefix, false);
    store.Stop();
    store.Vacuum();
    store.Close();
    return imported;
}

} // namespace WebBuild

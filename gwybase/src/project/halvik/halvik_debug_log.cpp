// The client's debug file of answers other than HTTP 200. It holds guest data, so it is
// bounded: one answer adds at most kDebugAnswerLimit bytes, and a file that reached
// kDebugLogLimit is started anew (the previous one kept as ".old").
#include <cstdio>
#include <filesystem>
#include <memory>

#include "generic/date/xtime.h"
#include "generic/http/httpincoming.h"
#include "project/halvik/halvik_client.h"
#include "project/halvik/halvik_host.h"

void THalvikClient::WriteDebugLog(int socket, const THttpIncoming* incoming)
{
    if (!incoming)
        return;
    const std::string path = Instance.GetLogPath() + "id" + std::to_string(Client) + "_debug.log";
    std::error_code error;
    if (std::filesystem::file_size(path, error) >= kDebugLogLimit && !error)
        std::filesystem::rename(path, path + ".old", error);
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "a+"), &std::fclose);
    if (!file)
        return;
    const uint32_t length = incoming->Length;
    const uint32_t copied = std::min(length, kDebugAnswerLimit);
    std::fprintf(file.get(), "%s socket: %u length: %u\n", xtime(true).Format("%Y.%m.%d %H:%M:%S.%s").c_str(),
                 static_cast<unsigned>(socket), length);
    if (copied)
        std::fwrite(incoming->Data.get(), 1, copied, file.get());
    if (copied < length)
        std::fprintf(file.get(), "\n[%u more bytes not written]", length - copied);
    std::fputs("\n\r\n", file.get());
}

#include "project/admin/console/connection_send.h"

#include "generic/socket/socketbase.h"

bool TConnectionSend::Write(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(Lock);
    return Open && Server && !bytes.empty() && Server->Write(Socket, bytes);
}

void TConnectionSend::Close()
{
    std::lock_guard<std::mutex> lock(Lock);
    Open = false;
}

#include "project/halvik/halvik_socket_server.h"

THalvikSocketServer::THalvikSocketServer() : TSocketServer(kChunkSize, kChunkSize) {}

THalvikSocketServer::~THalvikSocketServer()
{
    StopWorker();
}

void THalvikSocketServer::OnReceive(int socket, const char* /*data*/, uint32_t /*length*/)
{
    CloseSocket(socket);
}

/*
 * Listening socket object whose destructor calls JoinWorker before the base part is destroyed.
 */
#include "generic/socket/socketserver.h"

TSocketServer::TSocketServer(uint32_t rxSize, uint32_t txSize) : TSocketBase(rxSize, txSize) {}

TSocketServer::~TSocketServer()
{
    JoinWorker();
}

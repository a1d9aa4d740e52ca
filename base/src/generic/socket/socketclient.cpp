/*
 * Builds a client socket object and joins its worker on destruction.
 */
#include "generic/socket/socketclient.h"

TSocketClient::TSocketClient(uint32_t rxSize, uint32_t txSize) : TSocketBase(rxSize, txSize) {}

TSocketClient::~TSocketClient()
{
    JoinWorker();
}

#pragma once
// TWebConnection: one connection of the web server, named by its handle.
#include "generic/socket/connectionhandle.h"

using TWebConnection = TConnectionHandle;

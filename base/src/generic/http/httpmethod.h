#pragma once
// Method codes shared by the request builder and the parser.
#include <cstdint>

enum THttpMethod : int32_t {
    HTTP_GET = 0,
    HTTP_HEAD = 1,
    HTTP_POST = 2,
    HTTP_PUT = 3,
    HTTP_CONNECT = 4,
    HTTP_DELETE = 5,
    HTTP_NOTIFY = 6,
    HTTP_MSEARCH = 7,
    HTTP_RESPONSE = 8,
    HTTP_NONE = 9
};

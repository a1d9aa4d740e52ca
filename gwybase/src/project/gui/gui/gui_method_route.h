#pragma once
// The route a request's method takes among a path's routes: its own, or for HEAD the route of
// GET, whose answer the web server then writes without its body. So HEAD is answered wherever
// GET is, with the same status, headers and checks.
#include <cstdint>
#include <map>

#include "generic/http/httpmethod.h"

namespace gui_route {

// Null when the path has no route for the method.
template <typename Route>
const Route* ForMethod(const std::map<int32_t, Route>& routes, int32_t method)
{
    auto found = routes.find(method);
    if (found == routes.end() && method == HTTP_HEAD)
        found = routes.find(HTTP_GET);
    return found == routes.end() ? nullptr : &found->second;
}

} // namespace gui_route

// The kernel's network links and IPv4 routes, read by rtnetlink dumps in the
// calling thread's network namespace. Stateless; any thread may call.
#pragma once

#include "platform/netconfig/NetworkSources.h"

#include <optional>
#include <string>
#include <vector>

namespace lmt {

struct NetworkLink {
    int index = 0;
    std::string name;
    bool loopback = false;
};

class Rtnetlink {
public:
    // Every link, in index order; none when the kernel cannot be asked.
    static std::optional<std::vector<NetworkLink>> links();
    // The main table's IPv4 routes that carry a gateway, in the kernel's order,
    // with their metrics; a multipath route gives one entry per hop. None when
    // the kernel cannot be asked.
    static std::optional<std::vector<GatewayRoute>> ipv4GatewayRoutes();
};

} // namespace lmt

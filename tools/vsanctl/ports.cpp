#include "ports.hpp"

#include <vsan_host.h>

#include "errors.hpp"
#include "text.hpp"
#include "values.hpp"

namespace vsanctl {

uint32_t parse_port(const std::string &text, const std::string &what)
{
    uint32_t index = 0;
    if (vsan_host_if_index_from_name(text.c_str(), &index) == 0)
        return index;
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return parse_u32(text, what + " (an interface name such as fc1/2 or port-channel1, or an interface index)");
    throw usage_error(what + ": " + quote_name(text) +
                      " names no interface (fcSLOT/PORT and port-channelN, numbers from 1 to 4096, or an "
                      "interface index)");
}

std::string port_name(uint32_t if_index)
{
    char buf[VSAN_HOST_IF_NAME_SIZE];
    return vsan_host_if_name(if_index, buf, sizeof buf) == 0 ? buf : "";
}

std::string port_label(uint32_t if_index)
{
    std::string name = port_name(if_index);
    return name.empty() ? std::to_string(if_index) : name;
}

json port_members(uint32_t if_index, const std::string &key)
{
    std::string name = port_name(if_index);
    return {{key, if_index}, {key + "_name", name.empty() ? json() : json(name)}};
}

} // namespace vsanctl

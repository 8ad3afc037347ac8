// The request-driver pattern, written once: build the request, exchange it,
// free the request buffer, decode the reply, release the reply with the
// caller's own session value.  Each request names its opcode, its builder
// and its decoder; requests that deviate say so where they are defined.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "vsan.h"
#include "vsan_platform.h"

namespace vsan::requests {

using exchange_fn = uint32_t (*)(uint32_t session, const void *payload, uint32_t len,
                                 mts_msg *reply, uint32_t opcode);

// build(void **buf, uint32_t *len) allocates the request (null when it
// cannot); decode(const void *payload, uint32_t size) returns the result.
template <class Build, class Decode>
uint32_t run(uint32_t session, uint32_t opcode, Build &&build, Decode &&decode,
             exchange_fn exchange = vsan_mts_msg_send_recv) noexcept
{
    void *buf = nullptr;
    uint32_t len = 0;
    build(&buf, &len);
    if (!buf)
        return VSAN_ERR_FAILURE;

    mts_msg reply{};
    uint32_t status = exchange(session, buf, len, &reply, opcode);
    std::free(buf);
    if (status != 0)
        return status;

    uint32_t result = decode(mts_payload_get(&reply), mts_payload_size(&reply));
    if (mts_drop(session, &reply) == -1)
        return VSAN_ERR_TRANSPORT;
    return result;
}

} // namespace vsan::requests

// Client-side steps that the host platform's tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "test_server.hpp"
#include "vsan_host.h"

namespace host_test {

// The destination bytes of VDC vdc, as libvsan writes them.
inline void dest_of(unsigned vdc, uint8_t (&d)[8])
{
    uint32_t w = 0xFE000001u | (((vdc - 1) & 0xFFu) << 16);
    const uint8_t b[8] = {static_cast<uint8_t>(w >> 24), static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                          static_cast<uint8_t>(w), 0, 0, 0, 0};
    std::memcpy(d, b, 8);
}

// The receive-options block with token in word 3, in host byte order.
struct recv_opts {
    uint32_t word[10] = {1, 0, 40, 0, 0, 0, 0, 0, 0, 0};
    explicit recv_opts(uint32_t token) { word[3] = token; }
};

inline uint32_t bind_session(const char *name = "test session")
{
    uint8_t block[24] = {};
    uint32_t s = mts_bind(4, 0xFFFFFFFFu, block, name);
    EXPECT_NE(s, VSAN_HOST_BIND_FAILED) << std::strerror(errno);
    return s;
}

// Sends payload with opcode to VDC vdc; the sent record in sent.
inline int send_to(uint32_t session, mts_msg &sent, uint32_t opcode, const bytes &payload, unsigned vdc = 1)
{
    uint8_t d[8];
    dest_of(vdc, d);
    return mts_send(session, d, opcode, payload.data(), static_cast<uint32_t>(payload.size()), &sent, 0, 0);
}

// Receives the reply to the sent record; its payload in out.
inline int recv_for(uint32_t session, const mts_msg &sent, bytes &out)
{
    recv_opts opts(mts_rr_token_get(&sent));
    mts_msg reply{};
    int r = mts_recv(session, &reply, &opts);
    if (r < 0)
        return -1;
    auto *p = static_cast<const uint8_t *>(mts_payload_get(&reply));
    out.assign(p, p + mts_payload_size(&reply));
    EXPECT_EQ(mts_drop(session, &reply), 0);
    return 0;
}

inline bytes text(const std::string &s) { return bytes(s.begin(), s.end()); }

} // namespace host_test

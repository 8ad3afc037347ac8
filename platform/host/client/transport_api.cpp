// The platform's message transport, as libvsan calls it.
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "client/config.hpp"
#include "client/guard.hpp"
#include "client/records.hpp"
#include "client/sessions.hpp"
#include "client/waits.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "vsan_host.h"
#include "vsan_platform.h"

using namespace vsan::host;

namespace {

// Offset of the token in the receive-options block (its word 3).
constexpr size_t kRecvOptsTokenOffset = 12;

} // namespace

extern "C" {

uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name)
{
    (void)kind; // the host has one kind of session; the values are the switch's
    (void)instance;
    (void)bind_block;
    uint32_t handle = MTS_BIND_FAILED;
    return c_call<uint32_t>(0, MTS_BIND_FAILED, [&]() -> int {
        int timeout = -1; // a malformed limit is refused here, before anything waits
        if (int e = default_timeout_ms(timeout))
            return e;
        if (int mine = thread_timeout_ms(); mine >= 0)
            timeout = mine;
        std::string dir, reason;
        if (int e = resolve_runtime_dir(dir, reason))
            return e;
        auto s = std::make_shared<session>(name ? name : "", std::move(dir));
        // A limit of 0 means "only what has arrived", which a hello never
        // has: it bounds receives, not the bind.
        if (int e = s->open(1, wait_plan(timeout > 0 ? timeout : -1, nullptr)))
            return e;
        return add_session(std::move(s), handle);
    }) == 0 ? handle : MTS_BIND_FAILED;
}

int mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload, uint32_t len,
             mts_msg *sent, uint32_t flags, uint32_t reserved)
{
    (void)flags;
    (void)reserved;
    return c_call(0, -1, [&]() -> int {
        if (sent == nullptr || (payload == nullptr && len != 0))
            return EINVAL;
        if (len > kMaxPayload)
            return EMSGSIZE;
        unsigned vdc = 0;
        if (int e = vdc_from_dest(dest, vdc))
            return e;
        auto s = find_session(session);
        return s ? s->request(vdc, opcode, payload, len, *sent) : EBADF;
    });
}

uint32_t mts_rr_token_get(const mts_msg *sent)
{
    return sent ? record_token(*sent) : 0;
}

int mts_recv(uint32_t session, mts_msg *reply, void *recv_opts)
{
    return c_call(0, -1, [&]() -> int {
        if (reply == nullptr || recv_opts == nullptr)
            return EINVAL;
        uint32_t token;
        std::memcpy(&token, static_cast<const uint8_t *>(recv_opts) + kRecvOptsTokenOffset, sizeof token);
        auto s = find_session(session);
        return s ? s->receive(token, *reply) : EBADF;
    });
}

void *mts_payload_get(const mts_msg *msg)
{
    return msg ? msg->payload : nullptr;
}

uint32_t mts_payload_size(const mts_msg *msg)
{
    return msg ? msg->size : 0;
}

int mts_drop(uint32_t session, mts_msg *msg)
{
    return c_call(0, -1, [&]() -> int {
        if (msg == nullptr)
            return EINVAL;
        // A sent record (the only kind without a payload) is released by
        // the session that filled it, whose token it frees; a received one,
        // or a sent one that outlived its session, goes alone.
        if (msg->payload == nullptr)
            if (auto s = find_session(record_session(*msg)))
                return s->release(session, *msg);
        released what;
        return record_release(session, *msg, what);
    });
}

} // extern "C"

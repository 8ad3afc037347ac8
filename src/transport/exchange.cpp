// The two request exchanges: carry one payload to the VSAN manager and wait
// for the reply that carries the request's token.  Both share the library's
// own transport session, bound lazily by the first call that asks for it.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include "vsan.h"
#include "mem.hpp"
#include "vsan_platform.h"
#include "transport/vdc.hpp"
#include "wire/be.hpp"

namespace {

constexpr uint32_t kBindKind = 4;
constexpr uint32_t kBindInstance = 0xFFFFFFFFu;
constexpr const char kSessionName[] = "vsan lib session";

// lib_session: bound flag, then the handle of the last bind.  The flag is
// only ever set once, after the handle is stored, so a reader that sees it
// set (acquire) sees the handle too.  Only the first bind takes the lock.
struct lib_session_t {
    std::atomic<uint32_t> bound{0};
    std::atomic<uint32_t> handle{0};
};
lib_session_t lib_session;
pthread_mutex_t bind_lock = PTHREAD_MUTEX_INITIALIZER;

struct recv_opts_t {
    uint32_t word[MTS_RECV_OPTS_SIZE / 4];
};
static_assert(sizeof(recv_opts_t) == MTS_RECV_OPTS_SIZE);

struct bind_block_t {
    uint8_t bytes[MTS_BIND_BLOCK_SIZE];
};

// The VDC record: an empty bitmap, a word 1, the VDC id, padding.
struct vdc_record_t {
    vsan_bitmap vsans;
    uint32_t one;
    uint16_t vdc_id;
    uint16_t pad;
    uint32_t tail;
};
static_assert(sizeof(vdc_record_t) == 528);

// Resolves VSAN_LIB_SESSION to the library's session, binding it if need be.
bool resolve_session(uint32_t &session, bind_block_t &block) noexcept
{
    if (session != VSAN_LIB_SESSION)
        return true;
    if (lib_session.bound.load(std::memory_order_acquire) == 0) {
        pthread_mutex_lock(&bind_lock);
        if (lib_session.bound.load(std::memory_order_relaxed) == 0) {
            uint32_t h = mts_bind(kBindKind, kBindInstance, block.bytes, kSessionName);
            lib_session.handle.store(h, std::memory_order_relaxed);
            if (h != MTS_BIND_FAILED)
                lib_session.bound.store(0xFFFFFFFFu, std::memory_order_release);
        }
        bool ok = lib_session.bound.load(std::memory_order_relaxed) != 0;
        pthread_mutex_unlock(&bind_lock);
        if (!ok)
            return false;
    }
    session = lib_session.handle.load(std::memory_order_relaxed);
    return true;
}

void put_dest(uint8_t (&dest)[MTS_DEST_SIZE], uint32_t word0) noexcept
{
    vsan::wire::store_be32(dest, word0);
    vsan::wire::store_be32(dest + 4, 0);
}

// Token, receive loop and release of the sent request, shared by both
// exchanges once the request is on its way.
uint32_t await_reply(uint32_t session, mts_msg &sent, mts_msg *reply, recv_opts_t &opts) noexcept
{
    uint32_t token = mts_rr_token_get(&sent);
    if (token == 0) {
        (void)mts_drop(session, &sent);
        return VSAN_ERR_TRANSPORT;
    }
    opts.word[3] = token;
    for (;;) {
        int r = mts_recv(session, reply, &opts);
        if (r >= 0)
            break;
        if (errno == EINTR)
            continue;
        (void)mts_drop(session, &sent);
        return VSAN_ERR_RECV;
    }
    if (mts_drop(session, &sent) == -1) {
        // The reply would otherwise be lost: nobody decodes or releases it.
        (void)mts_drop(session, reply);
        return VSAN_ERR_TRANSPORT;
    }
    return 0;
}

void prepare(recv_opts_t &opts, bind_block_t &block) noexcept
{
    std::memset(&opts, 0, sizeof opts);
    opts.word[0] = 1;
    opts.word[2] = MTS_RECV_OPTS_SIZE;
    std::memset(&block, 0, sizeof block);
}

} // namespace

extern "C" uint32_t vsan_mts_msg_send_recv(uint32_t session, const void *payload, uint32_t len,
                                           mts_msg *reply, uint32_t opcode)
{
    recv_opts_t opts;
    bind_block_t block;
    prepare(opts, block);
    if (!resolve_session(session, block))
        return VSAN_ERR_TRANSPORT;

    uint8_t dest[MTS_DEST_SIZE];
    put_dest(dest, vsan::transport::vdc_dest_word0(1)); // fe 00 00 01 00 00 00 00
    mts_msg sent{};
    if (mts_send(session, dest, opcode, payload, len, &sent, 0, 0) == -1)
        return VSAN_ERR_TRANSPORT;
    return await_reply(session, sent, reply, opts);
}

// As above, with the destination worked out from the VDC id of a VDC record
// that lives only until the request is sent.
extern "C" uint32_t vsan_mts_msg_send_recv_fcoe_vdc(uint32_t session, const void *payload, uint32_t len,
                                                    mts_msg *reply, uint32_t opcode)
{
    recv_opts_t opts;
    bind_block_t block;
    prepare(opts, block);
    if (!resolve_session(session, block))
        return VSAN_ERR_TRANSPORT;

    auto *vdc = static_cast<vdc_record_t *>(vsan::alloc_bytes(sizeof(vdc_record_t)));
    if (!vdc)
        return VSAN_ERR_TRANSPORT;
    std::memset(vdc, 0, sizeof *vdc);
    vdc->vsans.len = VSAN_BITMAP_BYTES;
    vdc->one = 1;
    vdc->vdc_id = 1;

    uint8_t dest[MTS_DEST_SIZE];
    put_dest(dest, vsan::transport::vdc_dest_word0(vdc->vdc_id));
    mts_msg sent{};
    int sent_ok = mts_send(session, dest, opcode, payload, len, &sent, 0, 0);
    std::free(vdc);
    if (sent_ok == -1)
        return VSAN_ERR_TRANSPORT;
    return await_reply(session, sent, reply, opts);
}

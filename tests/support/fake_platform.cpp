/*
 * Implements the platform's calls on one global struct that holds both the script a test sets and
 * the record it reads back. A successful send or receive enters its record's address in live_sent
 * or live_replies, and mts_drop() takes it out again, so what remains there was not released.
 * Bind, send, receive and drop hold the lock, since tests may call them from several threads. A
 * reference obtained from fp() is invalid after reset().
 */
#include "fake_platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fake {

namespace {
platform *g_platform = new platform;

void erase_ptr(std::vector<const mts_msg *> &v, const mts_msg *m)
{
    auto it = std::find(v.begin(), v.end(), m);
    if (it != v.end())
        v.erase(it);
}
} // namespace

platform &fp() { return *g_platform; }

void reset()
{
    // Replies that were not dropped still own a payload block here; the records themselves belong
    // to the callers and are not touched.
    for (auto &[rec, buf] : g_platform->live_replies)
        std::free(buf);
    delete g_platform;
    g_platform = new platform;
}

int platform::outstanding_replies() const { return static_cast<int>(live_replies.size()); }
int platform::outstanding_sent() const { return static_cast<int>(live_sent.size()); }

void append_words(bytes &b, std::initializer_list<uint32_t> ws)
{
    for (uint32_t w : ws) {
        // Most significant byte first, whatever the host's order: 0x01020304 gives 01 02 03 04.
        b.push_back(static_cast<uint8_t>(w >> 24));
        b.push_back(static_cast<uint8_t>(w >> 16));
        b.push_back(static_cast<uint8_t>(w >> 8));
        b.push_back(static_cast<uint8_t>(w));
    }
}

bytes words(std::initializer_list<uint32_t> ws)
{
    bytes b;
    append_words(b, ws);
    return b;
}

} // namespace fake

using fake::fp;

extern "C" {

uint32_t mts_bind(uint32_t kind, uint32_t instance, void *bind_block, const char *name)
{
    auto &p = fp();
    std::lock_guard g(p.lock);
    const auto *blk = static_cast<const uint8_t *>(bind_block);
    p.binds.push_back({kind, instance, fake::bytes(blk, blk + MTS_BIND_BLOCK_SIZE), name ? name : ""});
    if (!p.bind_results.empty()) {
        uint32_t r = p.bind_results.front();
        p.bind_results.pop_front();
        return r;
    }
    return p.bind_result;
}

int mts_send(uint32_t session, const void *dest, uint32_t opcode, const void *payload, uint32_t len,
             mts_msg *sent, uint32_t flags, uint32_t reserved)
{
    auto &p = fp();
    std::lock_guard g(p.lock);
    fake::send_call c{};
    c.session = session;
    std::memcpy(c.dest.data(), dest, MTS_DEST_SIZE);
    c.opcode = opcode;
    const auto *pl = static_cast<const uint8_t *>(payload);
    c.payload.assign(pl, pl + len);
    c.record = sent;
    c.flags = flags;
    c.reserved = reserved;
    // Recorded before the outcome is decided, so failed sends show up in sends too. With -1 the
    // record is neither filled nor listed in live_sent, and the caller has nothing to drop.
    p.sends.push_back(std::move(c));
    if (p.send_result == -1)
        return -1;
    std::memset(sent, 0, sizeof *sent);
    sent->token = p.token;
    p.live_sent.push_back(sent);
    return p.send_result;
}

uint32_t mts_rr_token_get(const mts_msg *sent)
{
    return sent->token;
}

int mts_recv(uint32_t session, mts_msg *reply, void *recv_opts)
{
    auto &p = fp();
    std::lock_guard g(p.lock);
    fake::recv_call c{};
    c.session = session;
    std::memcpy(c.opts.data(), recv_opts, MTS_RECV_OPTS_SIZE);
    c.record = reply;
    p.recvs.push_back(c);
    // A failing entry returns before the reply queue is touched, so the queued reply is still
    // there for a repeated receive.
    if (!p.recv_errnos.empty()) {
        int e = p.recv_errnos.front();
        p.recv_errnos.pop_front();
        if (e != 0) {
            errno = e;
            return -1;
        }
    }
    fake::bytes body = p.default_reply;
    if (!p.replies.empty()) {
        body = std::move(p.replies.front());
        p.replies.pop_front();
    }
    // Exactly the reply's size, so that any read past it is caught.
    void *buf = std::malloc(body.empty() ? 1 : body.size());
    if (!body.empty())
        std::memcpy(buf, body.data(), body.size());
    std::memset(reply, 0, sizeof *reply);
    // An empty reply has a null payload, yet its one-byte block is kept in live_replies, so it has
    // to be dropped as well.
    reply->payload = body.empty() ? nullptr : buf;
    reply->size = static_cast<uint32_t>(body.size());
    p.live_replies.emplace_back(reply, buf);
    return 0;
}

void *mts_payload_get(const mts_msg *msg) { return msg->payload; }

uint32_t mts_payload_size(const mts_msg *msg) { return msg->size; }

int mts_drop(uint32_t session, mts_msg *msg)
{
    auto &p = fp();
    std::lock_guard g(p.lock);
    fake::msg_kind kind = fake::msg_kind::unknown;
    // The record is matched by its address. Once dropped it is no longer listed, so dropping it
    // again is recorded as unknown and frees nothing.
    auto rit = std::find_if(p.live_replies.begin(), p.live_replies.end(),
                            [&](auto &e) { return e.first == msg; });
    if (rit != p.live_replies.end()) {
        kind = fake::msg_kind::reply;
        std::free(rit->second);
        p.live_replies.erase(rit);
    } else if (std::find(p.live_sent.begin(), p.live_sent.end(), msg) != p.live_sent.end()) {
        kind = fake::msg_kind::sent;
        fake::erase_ptr(p.live_sent, msg);
    }
    p.drops.push_back({session, msg, kind});
    // The release is done by now, so a scripted -1 reports a failure but leaves nothing
    // outstanding.
    if (!p.drop_results.empty()) {
        int r = p.drop_results.front();
        p.drop_results.pop_front();
        return r;
    }
    return 0;
}

int pdb_get_max_vsans(uint32_t *max_vsans)
{
    auto &p = fp();
    p.pdb_calls++;
    if (p.pdb_result == 0 || p.pdb_writes_on_failure)
        *max_vsans = p.pdb_value;
    return p.pdb_result;
}

uint32_t hton_if_index(uint32_t if_index)
{
    fp().hton_args.push_back(if_index);
    // XOR with the same word undoes itself: with the default, 1 becomes 0x5A5A0001 and
    // ntoh_if_index gives 1 back, while a left-out conversion shows as a wrong value.
    return if_index ^ fp().if_index_xor;
}

uint32_t ntoh_if_index(uint32_t if_index)
{
    fp().ntoh_args.push_back(if_index);
    return if_index ^ fp().if_index_xor;
}

} // extern "C"

#include "client/records.hpp"

#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace vsan::host {

// The record fields: payload, size, token, then opaque = cookie, id,
// opcode, session.  The layout is the one libvsan was built with.
static_assert(sizeof(mts_msg) == 48);
static_assert(offsetof(mts_msg, payload) == 0 && offsetof(mts_msg, size) == 8 &&
              offsetof(mts_msg, token) == 12 && offsetof(mts_msg, opaque) == 16);

namespace {

constexpr uint64_t kCookie = 0x76736e686f737431u; // "vsnhost1"
// libvsan releases a reply of its own session with this value, whichever
// handle that session resolved to.
constexpr uint32_t kLibSession = 0xFFFFFFFFu;

struct entry {
    void *payload;
    uint32_t session;
    uint32_t token;
    bool sent;
};

struct table {
    std::mutex lock;
    std::unordered_map<uint64_t, entry> live;
    // Entries of released records, kept for the next ones: once warm, a
    // request and its reply cost no allocation here.
    std::vector<std::unordered_map<uint64_t, entry>::node_type> spare;
    uint64_t next_id = 1;

    table() { spare.reserve(16); }
};

// Made on first use and never destroyed, so that a record released from a
// thread that outlives main's return still finds it.
table &records()
{
    static table *t = new table;
    return *t;
}

int add(mts_msg &msg, const entry &e, uint32_t opcode) noexcept
{
    try {
        auto &t = records();
        std::lock_guard g(t.lock);
        uint64_t id = t.next_id++;
        if (t.spare.empty()) {
            t.live.emplace(id, e);
        } else {
            auto node = std::move(t.spare.back());
            t.spare.pop_back();
            node.key() = id;
            node.mapped() = e;
            t.live.insert(std::move(node));
        }
        msg.payload = e.payload;
        msg.token = e.token;
        msg.opaque[0] = kCookie;
        msg.opaque[1] = id;
        msg.opaque[2] = opcode;
        msg.opaque[3] = e.session;
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

// Small payload blocks of released records, for the next replies.
constexpr std::size_t kSmallPayload = 1024; // a 107 reply (520 bytes) among them
constexpr std::size_t kKeptBlocks = 16;

struct block_cache {
    std::mutex lock;
    void *blocks[kKeptBlocks] = {};
    std::size_t count = 0;
};

block_cache &blocks()
{
    static block_cache *c = new block_cache; // never destroyed, as the records
    return *c;
}

void keep_or_free(void *p) noexcept
{
    if (p != nullptr && malloc_usable_size(p) >= kSmallPayload) {
        auto &c = blocks();
        std::lock_guard g(c.lock);
        if (c.count < kKeptBlocks) {
            c.blocks[c.count++] = p;
            return;
        }
    }
    std::free(p);
}

} // namespace

void *payload_block(std::size_t n) noexcept
{
    if (n > kSmallPayload)
        return std::malloc(n);
    {
        auto &c = blocks();
        std::lock_guard g(c.lock);
        if (c.count > 0)
            return c.blocks[--c.count];
    }
    return std::malloc(kSmallPayload);
}

int record_sent(mts_msg &msg, uint32_t session, uint32_t opcode, uint32_t token) noexcept
{
    int e = add(msg, entry{nullptr, session, token, true}, opcode);
    if (e == 0)
        msg.size = 0;
    return e;
}

int record_received(mts_msg &msg, uint32_t session, uint32_t opcode, uint32_t token, void *payload,
                    size_t size) noexcept
{
    int e = add(msg, entry{payload, session, token, false}, opcode);
    if (e == 0)
        msg.size = static_cast<uint32_t>(size);
    return e;
}

int record_release(uint32_t session, mts_msg &msg, released &what) noexcept
{
    if (msg.opaque[0] != kCookie)
        return EINVAL;
    void *payload = nullptr;
    {
        auto &t = records();
        std::lock_guard g(t.lock);
        auto it = t.live.find(msg.opaque[1]);
        if (it == t.live.end() || it->second.payload != msg.payload || it->second.session != msg.opaque[3])
            return EINVAL;
        const entry &e = it->second;
        if (session != kLibSession && session != e.session)
            return EINVAL;
        payload = e.payload;
        what = released{e.sent, e.session, e.token};
        if (t.spare.size() < t.spare.capacity())
            t.spare.push_back(t.live.extract(it)); // within the capacity reserved: no allocation
        else
            t.live.erase(it);
    }
    keep_or_free(payload);
    std::memset(&msg, 0, sizeof msg);
    return 0;
}

uint32_t record_opcode(const mts_msg &msg) noexcept
{
    return msg.opaque[0] == kCookie ? static_cast<uint32_t>(msg.opaque[2]) : 0;
}

uint32_t record_session(const mts_msg &msg) noexcept
{
    return msg.opaque[0] == kCookie ? static_cast<uint32_t>(msg.opaque[3]) : 0;
}

uint32_t record_token(const mts_msg &msg) noexcept
{
    return msg.opaque[0] == kCookie ? msg.token : 0;
}

} // namespace vsan::host

#include "client/records.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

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
    uint64_t next_id = 1;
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
        t.live.emplace(id, e);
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

} // namespace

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
        if (it == t.live.end() || it->second.payload != msg.payload)
            return EINVAL;
        const entry &e = it->second;
        if (session != kLibSession && session != e.session)
            return EINVAL;
        payload = e.payload;
        what = released{e.sent, e.session, e.token};
        t.live.erase(it);
    }
    std::free(payload);
    std::memset(&msg, 0, sizeof msg);
    return 0;
}

uint32_t record_opcode(const mts_msg &msg) noexcept
{
    return msg.opaque[0] == kCookie ? static_cast<uint32_t>(msg.opaque[2]) : 0;
}

uint32_t record_token(const mts_msg &msg) noexcept
{
    return msg.opaque[0] == kCookie ? msg.token : 0;
}

} // namespace vsan::host

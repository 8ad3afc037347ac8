#include "client/sessions.hpp"

#include "client/waits.hpp"

#include <cerrno>
#include <mutex>
#include <unordered_map>

namespace vsan::host {

namespace {

struct table {
    std::mutex lock;
    std::unordered_map<uint32_t, std::shared_ptr<session>> live;
    uint32_t next = 1;
};

// Made on first use and never destroyed: a thread still in a call when the
// process exits finds it intact.
table &sessions()
{
    static table *t = new table;
    return *t;
}

} // namespace

int add_session(std::shared_ptr<session> s, uint32_t &handle)
{
    auto &t = sessions();
    std::lock_guard g(t.lock);
    uint32_t h;
    do {
        h = t.next++;
    } while (h == 0 || h == 0xFFFFFFFFu || t.live.count(h));
    interrupt_slot *slot = nullptr;
    if (int e = claim_interrupt_slot(h, s->interrupt_fd(), slot))
        return e;
    s->file_under(h, slot);
    try {
        t.live.emplace(h, std::move(s));
    } catch (...) {
        release_interrupt_slot(slot);
        throw;
    }
    handle = h;
    return 0;
}

std::shared_ptr<session> find_session(uint32_t handle)
{
    auto &t = sessions();
    std::lock_guard g(t.lock);
    auto it = t.live.find(handle);
    return it == t.live.end() ? nullptr : it->second;
}

std::shared_ptr<session> remove_session(uint32_t handle)
{
    auto &t = sessions();
    std::lock_guard g(t.lock);
    auto it = t.live.find(handle);
    if (it == t.live.end())
        return nullptr;
    auto s = std::move(it->second);
    t.live.erase(it);
    // The slot may serve another session now; this one's waits all end
    // with EBADF, so an interruption of the next one that they see is harmless.
    release_interrupt_slot(const_cast<interrupt_slot *>(s->slot()));
    return s;
}

} // namespace vsan::host

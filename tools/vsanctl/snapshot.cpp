/*
 * Reads a manager's state into one snapshot through a series of requests on the context's session.
 * The reader first settles which VSANs exist, then fills in their attributes, and the membership
 * listings of those VSANs supply the ports to ask about. Timers, iSCSI devices and texts follow
 * from the scope alone, and the global attributes come after them because they switch the VDC.
 * Along the way the steps note what the manager did not hand out, and the last step turns those
 * notes and the limits of the scope into the not_read list.
 */
#include "snapshot.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <unistd.h>

#include <vsan.h>
#include <vsan_host.h>

#include "wire/be.hpp"

#include "attr_list.hpp"
#include "errors.hpp"
#include "heap.hpp"
#include "ports.hpp"
#include "text.hpp"

namespace vsanctl {

namespace {

constexpr size_t progress_from = 20; // fewer requests end before a line would help
constexpr auto progress_every = std::chrono::milliseconds(250);

uint32_t be32(const uint8_t *p)
{
    return vsan::wire::load_be32(p);
}

std::string plural(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "reading VSAN 10 (3 of 5)" on a terminal, a few times a second at most.
class progress_line {
public:
    // Output that goes to a file or a pipe gets no progress, since the line relies on terminal
    // control codes.
    explicit progress_line(bool wanted) : wanted_(wanted && isatty(STDERR_FILENO)) {}
    ~progress_line()
    {
        // Wipes the line when reading ends, by an exception as well, so that later output starts
        // on an empty line.
        if (shown_)
            (void)std::fprintf(stderr, "\r\033[K");
    }
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    void show(const std::string &what, size_t at, size_t of)
    {
        if (!wanted_ || of < progress_from)
            return;
        auto now = std::chrono::steady_clock::now();
        // The first line appears at once; only later ones are held to the interval.
        if (shown_ && now - last_ < progress_every)
            return;
        (void)std::fprintf(stderr, "\r\033[Kreading %s (%zu of %zu)", what.c_str(), at + 1, of);
        last_ = now;
        shown_ = true;
    }

private:
    bool wanted_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

class reader {
public:
    reader(context &ctx, const snapshot_scope &scope, bool progress) : ctx_(ctx), scope_(scope), progress_(progress) {}

    snapshot run()
    {
        // Indexing by id creates an empty entry for each VSAN, and the later steps walk these
        // entries.
        for (uint32_t id : vsan_ids())
            s_.vsans[id];
        read_vsans();
        // Has to come before read_ports, which works from the listed_ and configured_ maps filled
        // here.
        read_members();
        read_ports();
        read_fctimers();
        read_iscsi();
        read_texts();
        read_globals(); // last: it moves the session to other VDCs
        say_not_read();
        // Moves the snapshot out of the reader, so run() is good for one call.
        return std::move(s_);
    }

private:
    uint32_t session()
    {
        // Counts a request each time the session is fetched, so every request must call this
        // exactly once and not keep the value.
        ++s_.requests;
        return ctx_.session();
    }

    // The VSANs in scope that exist: one query for the VSANs that have a
    // state at all; a manager that will not answer it is asked per VSAN.
    std::vector<uint32_t> vsan_ids()
    {
        if (scope_.vsans.none())
            return {};
        vsan_bitmap all{};
        static const uint8_t no_value = 0;
        uint32_t status = vsan_get_vsans_for_attr_value(session(), VSAN_ATTR_STATE, 0, &no_value, &all);
        // The answer covers the whole manager and is cut down to the scope here.
        if (status == VSAN_OK)
            return vsanctl::vsan_ids(from_bitmap(all) & scope_.vsans);
        std::vector<uint32_t> ids;
        std::vector<uint32_t> asked = vsanctl::vsan_ids(scope_.vsans);
        for (size_t i = 0; i < asked.size(); ++i) {
            progress_.show("VSAN " + std::to_string(asked[i]), i, asked.size());
            // The state word carries the refusal in its place.
            uint32_t state = 0;
            check(get_vsan_state(session(), asked[i], &state), "state of VSAN " + std::to_string(asked[i]));
            // A VSAN in the scope that does not exist is passed over, not treated as an error.
            if (state == VSAN_HOST_STATUS_VSAN_NOT_FOUND)
                continue;
            // Any other value that is a known status is a refusal too, and must not be taken for a
            // state.
            if (state == VSAN_ERR_FAILURE || vsan_host_status_name(state) != nullptr)
                check(state, "state of VSAN " + std::to_string(asked[i]));
            ids.push_back(asked[i]);
        }
        return ids;
    }

    // Sends one attribute request for a VSAN and returns the id and value pairs of the reply. An
    // empty gets sends an empty list, which is how read_vsans asks for everything.
    std::vector<std::pair<uint32_t, bytes>> attributes(uint32_t id, const std::vector<uint32_t> &gets)
    {
        attr_list list;
        for (uint32_t attr : gets)
            list.add(attr, {});
        // The call takes the id by pointer, so it gets a copy and id stays as it was for the
        // message.
        uint32_t reply_id = id;
        check(vsan_search_and_update(session(), &reply_id, list.head()), "attributes of VSAN " + std::to_string(id));
        return list.entries(gets.empty());
    }

    // Every attribute of each VSAN in one request (the name among them
    // where the manager hands it out); state and media type asked for by
    // id only when that read left them out.
    void read_vsans()
    {
        size_t i = 0;
        for (auto &entry : s_.vsans) {
            uint32_t id = entry.first;
            snapshot_vsan &v = entry.second;
            progress_.show("VSAN " + std::to_string(id), i++, s_.vsans.size());
            bool state = false, media = false;
            // Sorts attributes into the fields of v and can run twice on the same VSAN; the first
            // usable value wins. A state or media type that is not four bytes long is dropped, and
            // so still counts as missing.
            auto take = [&](const std::vector<std::pair<uint32_t, bytes>> &attrs) {
                for (const auto &[attr, value] : attrs) {
                    if (attr == VSAN_ATTR_STATE && value.size() == 4 && !state) {
                        v.state = be32(value.data());
                        state = true;
                    } else if (attr == VSAN_ATTR_MEDIA_TYPE && value.size() == 4 && !media) {
                        v.media = be32(value.data());
                        media = true;
                    } else if (attr == manager_attr_name && !v.name_read) {
                        v.name.assign(value.begin(), value.end());
                        v.name_read = true;
                    } else if (attr != VSAN_ATTR_STATE && attr != VSAN_ATTR_MEDIA_TYPE && attr != manager_attr_name) {
                        v.attrs.emplace(attr, value);
                    }
                }
            };
            take(attributes(id, {}));
            std::vector<uint32_t> missing;
            if (!state)
                missing.push_back(VSAN_ATTR_STATE);
            if (!media)
                missing.push_back(VSAN_ATTR_MEDIA_TYPE);
            if (!missing.empty())
                take(attributes(id, missing));
            if (!state) {
                // The last resort for the state is its own call, whose result word may hold a
                // refusal in place of a state, as in vsan_ids().
                check(get_vsan_state(session(), id, &v.state), "state of VSAN " + std::to_string(id));
                if (v.state == VSAN_ERR_FAILURE || vsan_host_status_name(v.state) != nullptr)
                    check(v.state, "state of VSAN " + std::to_string(id));
            }
            if (!media) {
                // The media type has no further request to fall back on, so a default is written
                // and the VSAN is remembered for the note.
                v.media = VSAN_MEDIA_FC;
                media_unread_.push_back(id);
            }
        }
        // Waits until all VSANs are read, because a placeholder must not clash with a real name
        // that comes later.
        name_placeholders();
    }

    // A seed needs a name: VSANs the manager gave none get "VSAN0010", or
    // with a suffix when a VSAN is really named so, and the note says so.
    void name_placeholders()
    {
        std::set<std::string> taken;
        for (const auto &[id, v] : s_.vsans)
            if (v.name_read)
                taken.insert(v.name);
        for (auto &[id, v] : s_.vsans) {
            if (v.name_read)
                continue;
            char base[16];
            (void)std::snprintf(base, sizeof base, "VSAN%04u", static_cast<unsigned>(id));
            std::string name = base;
            // If VSAN 10 has no name and another VSAN is really called VSAN0010, the loop settles
            // on VSAN0010-2. Placeholders join the set as well, so they also stay distinct from
            // each other.
            for (int n = 2; taken.contains(name); ++n)
                name = std::string(base) + "-" + std::to_string(n);
            taken.insert(name);
            v.name = name;
            unnamed_.push_back(id);
        }
    }

    // The members of each VSAN name its ports: the plain listing gives a
    // port's VSAN, the trunking one finds ports configured elsewhere.
    void read_members()
    {
        size_t i = 0;
        for (const auto &[id, v] : s_.vsans) {
            progress_.show("members of VSAN " + std::to_string(id), i++, s_.vsans.size());
            for (bool trunking : {false, true}) {
                void *entries = nullptr;
                uint32_t count = 0;
                uint32_t status = trunking ? vsan_get_per_vsan_trunking_membership_info(session(), id, &entries, &count)
                                           : vsan_get_per_vsan_membership_info(session(), id, &entries, &count);
                // Takes the buffer over before the status is checked, so it has an owner however
                // check ends.
                heap_ptr<void> owned(entries);
                check(status, std::string(trunking ? "trunking " : "") + "members of VSAN " + std::to_string(id));
                const auto *p = static_cast<const uint8_t *>(entries);
                for (uint32_t k = 0; p && k < count; ++k) {
                    // Each entry is 8 bytes long and starts with the port's index in big-endian
                    // order; the rest of the entry is not used.
                    uint32_t port = be32(p + static_cast<size_t>(k) * 8);
                    // Only the plain listing says where a port is configured; a trunking entry
                    // merely shows that the port exists.
                    if (!trunking)
                        configured_[port] = id;
                    listed_.insert(port);
                }
            }
        }
    }

    void read_ports()
    {
        std::set<uint32_t> ports = listed_;
        // Ports named in the scope join those from the listings, and the set removes duplicates.
        ports.insert(scope_.ports.begin(), scope_.ports.end());
        size_t i = 0;
        for (uint32_t port : ports) {
            progress_.show("port " + port_label(port), i++, ports.size());
            snapshot_port p;
            uint32_t status = VSAN_OK;
            // A port from a plain listing already has its VSAN, which saves a request; the others
            // have to be asked for.
            if (auto it = configured_.find(port); it != configured_.end())
                p.vsan = it->second;
            else
                status = vsan_get_port_membership(session(), port, &p.vsan);
            vsan_bitmap trunk{};
            if (status == VSAN_OK)
                status = vsan_get_port_trunking_membership(session(), port, &trunk);
            // Covers both calls above. The port is reported as unknown and the rest are still
            // read.
            if (status == VSAN_HOST_STATUS_PORT_NOT_FOUND) {
                unknown_ports_.push_back(port);
                continue;
            }
            check(status, "port " + port_label(port));
            p.trunk = from_bitmap(trunk);
            s_.ports.emplace(port, p);
        }
    }

    void read_fctimers()
    {
        if (scope_.vsans.none())
            return;
        // Held on the heap and reused for each selector; it is cleared every time so that no
        // answer carries over to the next.
        auto values = std::make_unique<vsan_fctimer_values>();
        for (uint32_t selector : scope_.selectors) {
            *values = {};
            values->selector = selector;
            values->vsans = to_bitmap(scope_.vsans);
            check(vsan_get_per_vsan_fctimer_values(session(), values.get()),
                  "FC timer values of selector " + std::to_string(selector));
            // The vsans field names the VSANs wanted on the way out and is read back as those
            // answered, so only their values are stored, under selector and VSAN id.
            vsan_set answered = from_bitmap(values->vsans);
            for (uint32_t v : vsanctl::vsan_ids(answered))
                s_.fctimers[{selector, v}] = values->values[v];
        }
    }

    void read_iscsi()
    {
        for (const std::string &name : scope_.iscsi) {
            // The call gets a writable copy of the name that ends in a NUL.
            std::vector<char> buf(name.begin(), name.end());
            buf.push_back('\0');
            vsan_bitmap vsans{};
            check(vsan_get_iscsidevice_vsan_list(session(), buf.data(), &vsans), "iSCSI device " + quote_name(name));
            s_.iscsi[name] = from_bitmap(vsans);
        }
    }

    void read_texts()
    {
        for (bool debug : {true, false}) {
            char *text = nullptr;
            uint32_t status = debug ? vsan_show_debug_flags(session(), &text) : vsan_ascii_gen(session(), &text);
            // The text is owned before the status is checked; a null text is stored below as an
            // empty string.
            heap_ptr<char> owned(text);
            check(status, debug ? "debug flags" : "ASCII text");
            (debug ? s_.debug_flags : s_.ascii) = text ? text : "";
        }
    }

    void read_globals()
    {
        for (uint32_t vdc = 1; vdc <= scope_.vdcs; ++vdc) {
            // VDC 1 is read without a switch, which relies on the session still standing there
            // when this step begins.
            if (vdc > 1)
                ctx_.use_vdc(std::to_string(vdc));
            attr_list list;
            uint32_t status = vsan_search_and_update_global_attr_list(session(), list.head());
            // A manager may serve fewer VDCs than the scope asks for, which is noted and passed
            // over; for VDC 1 the same status goes to check.
            if (status == VSAN_HOST_STATUS_VDC_UNKNOWN && vdc > 1) {
                unserved_vdcs_.push_back(vdc);
                continue;
            }
            check(status, "global attributes" + (vdc > 1 ? " of VDC " + std::to_string(vdc) : std::string()));
            std::map<uint32_t, bytes> attrs;
            for (auto &[attr, value] : list.entries(true))
                attrs.emplace(attr, std::move(value));
            // A VDC without global attributes gets no entry.
            if (!attrs.empty())
                s_.globals[vdc] = std::move(attrs);
        }
    }

    static std::string ids_text(const std::vector<uint32_t> &ids)
    {
        // Going through a set sorts the ids and folds runs: 3, 1 and 2 come out as "1-3".
        vsan_set set;
        for (uint32_t id : ids)
            set.set(id);
        return format_vsan_set(set);
    }

    static std::string ports_text(const std::vector<uint32_t> &ports)
    {
        std::string out;
        for (uint32_t port : ports)
            out += (out.empty() ? "" : ",") + port_label(port);
        return out;
    }

    // Writes down what the snapshot lacks or had to fill in. Some notes always apply, because no
    // request offers the data; the others depend on the scope or on the ids gathered by the
    // earlier steps.
    void say_not_read()
    {
        auto note = [this](const std::string &what) { s_.not_read.push_back(what); };
        vsan_set every;
        // Leaves out id 0 and the last index, so a scope that lacks only those two is not reported
        // as partial.
        for (uint32_t id = 1; id < VSAN_MAX_VSANS - 1; ++id)
            every.set(id);
        if ((every & ~scope_.vsans).any())
            note("VSANs and FC timer values outside " + format_vsan_set(scope_.vsans & every) + " (--vsans)");
        if (!unnamed_.empty())
            note("the name of VSANs " + ids_text(unnamed_) + " (the manager hands out none); written as VSAN and the id");
        if (!media_unread_.empty())
            note("the media type of VSANs " + ids_text(media_unread_) + " (the manager hands out none); written as 1");
        note("ports configured in no VSAN read and trunking none of them, unless named with --ports "
             "(no request lists them)");
        if (!unknown_ports_.empty())
            note("ports " + ports_text(unknown_ports_) + " (the manager does not know them)");
        if (!s_.ports.empty())
            note("the trunking_arg of " + plural(s_.ports.size(), "port", "ports") +
                 " (no request reads it); written as 0");
        note("iSCSI devices not named with --iscsi (no request lists them)");
        if (!s_.iscsi.empty())
            note("the list_word of " + plural(s_.iscsi.size(), "iSCSI device", "iSCSI devices") +
                 " (no request reads it); written as 0");
        std::string selectors;
        const std::vector<uint32_t> &sel = scope_.selectors;
        for (size_t i = 0; i < sel.size();) {
            size_t j = i;
            // Folds neighbouring selectors as they stand in the list: 1, 2, 3, 7 becomes "1-3,7".
            // The list is not sorted here, so 3, 2, 1 stays "3,2,1".
            while (j + 1 < sel.size() && sel[j + 1] == sel[j] + 1)
                ++j;
            selectors += (selectors.empty() ? "" : ",") + std::to_string(sel[i]) +
                         (j > i ? "-" + std::to_string(sel[j]) : std::string());
            i = j + 1;
        }
        note("FC timer values of selectors other than " + (selectors.empty() ? std::string("none") : selectors) +
             " (--selectors)");
        if (!unserved_vdcs_.empty())
            note("the global attributes of VDCs " + ids_text(unserved_vdcs_) + " (the manager does not serve them)");
        else
            note("the global attributes of VDCs past " + std::to_string(scope_.vdcs) + " (--vdcs)");
    }

    context &ctx_;
    // A reference, so the caller's scope must outlive the reader; read_snapshot uses the reader
    // within a single expression.
    const snapshot_scope &scope_;
    progress_line progress_;
    snapshot s_;
    std::map<uint32_t, uint32_t> configured_; // port -> VSAN, from the plain listings
    std::set<uint32_t> listed_;                // every port a listing named
    std::vector<uint32_t> unnamed_, media_unread_, unknown_ports_, unserved_vdcs_;
};

} // namespace

snapshot read_snapshot(context &ctx, const snapshot_scope &scope, bool progress)
{
    return reader(ctx, scope, progress).run();
}

} // namespace vsanctl

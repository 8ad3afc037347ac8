// One acknowledged change of the database, prepared in full before it is
// made: every record it puts is built (and every allocation done) while the
// change is assembled, the state file takes it in one transaction, and only
// then is it installed in memory by moves that cannot fail.  A change that
// fails anywhere before install() leaves the database as it was.
#pragma once

#include <variant>
#include <vector>

#include "database.hpp"

namespace vsan::sim {

class change {
public:
    template <class Map> struct put {
        typename Map::node_type node;
    };
    struct vsan_erase {
        uint32_t id;
    };
    struct timer_erase {
        timer_key key;
    };
    struct globals_put {
        uint32_t vdc;
        attr_map attrs;
    };
    struct reset {
        database db;
    };
    using vsan_put = put<decltype(database::vsans)>;
    using port_put = put<decltype(database::ports)>;
    using iscsi_put = put<decltype(database::iscsi)>;
    using timer_put = put<decltype(database::fctimers)>;
    using op = std::variant<vsan_put, vsan_erase, globals_put, port_put, iscsi_put, timer_put, timer_erase, reset>;

    void put_vsan(uint32_t id, vsan_record r) { ops_.push_back(vsan_put{node_of<decltype(database::vsans)>(id, std::move(r))}); }
    void erase_vsan(uint32_t id) { ops_.push_back(vsan_erase{id}); }
    void put_globals(uint32_t vdc, attr_map attrs) { ops_.push_back(globals_put{vdc, std::move(attrs)}); }
    void put_port(uint32_t port, const port_record &r) { ops_.push_back(port_put{node_of<decltype(database::ports)>(port, r)}); }
    void put_iscsi(std::string name, const iscsi_record &r)
    {
        ops_.push_back(iscsi_put{node_of<decltype(database::iscsi)>(std::move(name), r)});
    }
    void put_timer(timer_key key, uint32_t value) { ops_.push_back(timer_put{node_of<decltype(database::fctimers)>(key, value)}); }
    void erase_timer(timer_key key) { ops_.push_back(timer_erase{key}); }
    void replace_all(database db) { ops_.push_back(reset{std::move(db)}); }

    bool empty() const { return ops_.empty(); }
    const std::vector<op> &ops() const { return ops_; }

    // Moves every prepared record into db; allocates nothing.
    // std::visit throws only for a valueless variant, which no op is.
    void install(database &db) noexcept // NOLINT(bugprone-exception-escape)
    {
        for (op &o : ops_)
            std::visit([&db](auto &x) noexcept { apply(db, x); }, o);
        ops_.clear();
    }

private:
    template <class Map, class K, class V> static typename Map::node_type node_of(K &&key, V &&value)
    {
        Map one;
        one.emplace(std::forward<K>(key), std::forward<V>(value));
        return one.extract(one.begin());
    }
    template <class Map> static void apply_put(Map &map, put<Map> &p) noexcept
    {
        auto it = map.find(p.node.key());
        if (it != map.end())
            it->second = std::move(p.node.mapped());
        else
            map.insert(std::move(p.node));
    }
    static void apply(database &db, vsan_put &p) noexcept { apply_put(db.vsans, p); }
    static void apply(database &db, port_put &p) noexcept { apply_put(db.ports, p); }
    static void apply(database &db, iscsi_put &p) noexcept { apply_put(db.iscsi, p); }
    static void apply(database &db, timer_put &p) noexcept { apply_put(db.fctimers, p); }
    static void apply(database &db, vsan_erase &e) noexcept { db.vsans.erase(e.id); }
    static void apply(database &db, timer_erase &e) noexcept { db.fctimers.erase(e.key); }
    static void apply(database &db, globals_put &g) noexcept { db.globals[g.vdc - 1].swap(g.attrs); }
    static void apply(database &db, reset &r) noexcept { db = std::move(r.db); }

    std::vector<op> ops_;
};

} // namespace vsan::sim

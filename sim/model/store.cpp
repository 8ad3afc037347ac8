/*
 * Mirrors an in-memory database in SQLite tables. store::open either fills a new file from the
 * given database or has reader load and check an existing one, inside a single transaction;
 * store::write then turns a change into row upserts and deletes in a transaction of its own. Both
 * go through store::impl, which holds the connection and a set of prepared statements that are
 * reused from change to change. SQLite errors travel as exceptions up to those two entry points,
 * where open turns them into load_error and write into false.
 */
#include "store.hpp"

#include <sys/stat.h>

#include <sqlite3.h>

#include "service.hpp"

namespace vsan::sim {
namespace {

// No foreign keys tie the tables together, and SQLite does not hold a column to its declared type,
// so the reader checks ranges, sizes and orphaned attributes itself. VDCs are numbered from 1 in
// globals. The trunk and vsans blobs are whole VSAN bitmaps, not lists of ids.
const char *const schema = R"(
CREATE TABLE vsans(id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE vsan_attrs(vsan INTEGER NOT NULL, attr INTEGER NOT NULL, value BLOB NOT NULL,
                        PRIMARY KEY(vsan, attr)) WITHOUT ROWID;
CREATE TABLE globals(vdc INTEGER NOT NULL, attr INTEGER NOT NULL, value BLOB NOT NULL,
                     PRIMARY KEY(vdc, attr)) WITHOUT ROWID;
CREATE TABLE ports(port INTEGER PRIMARY KEY, vsan INTEGER NOT NULL, trunking_arg INTEGER NOT NULL,
                   trunk BLOB NOT NULL);
CREATE TABLE iscsi(name TEXT PRIMARY KEY, list_word INTEGER NOT NULL, vsans BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE fctimers(selector INTEGER NOT NULL, vsan INTEGER NOT NULL, value INTEGER NOT NULL,
                      PRIMARY KEY(selector, vsan)) WITHOUT ROWID;
CREATE TABLE texts(name TEXT PRIMARY KEY, text TEXT NOT NULL) WITHOUT ROWID;
)";

// Must name every table of the schema: write_all relies on it to start from nothing, and a table
// left out would keep rows of the replaced database.
const char *const clear_all = "DELETE FROM vsans; DELETE FROM vsan_attrs; DELETE FROM globals; DELETE FROM ports;"
                              "DELETE FROM iscsi; DELETE FROM fctimers; DELETE FROM texts;";

// Takes several statements in one string and stops at the first that fails; undoing the earlier
// ones is left to the caller's transaction.
void run_sql(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The message is copied before sqlite3_free releases it. SQLite may leave err null, for
        // instance when memory is short, hence the second source.
        std::string what = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        throw std::runtime_error(what);
    }
}

// A prepared statement; every value goes in through a bound parameter.
class statement {
public:
    statement(sqlite3 *db, const char *sql)
    {
        // A table or column that does not exist is reported here, not at the first run. On failure
        // SQLite leaves s_ null, so nothing needs finalizing although the destructor will not run.
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~statement() { sqlite3_finalize(s_); }
    // A copy would finalize the same sqlite3_stmt twice.
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;

    // Parameters count from 1, while the columns read below count from 0. Returning the statement
    // lets a caller chain the binds and end with run.
    statement &bind(int i, int64_t v)
    {
        check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    statement &bind(int i, const std::string &text)
    {
        // The length is passed, so a NUL inside the text does not cut it short. SQLITE_TRANSIENT
        // makes SQLite take its own copy, and the caller's string may go away before run.
        check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    statement &bind(int i, const uint8_t *p, size_t n)
    {
        // An empty vector may have a null data pointer, and binding null would store SQL NULL,
        // which the NOT NULL columns refuse. The pointer to an empty literal gives a blob of
        // length 0 instead.
        check(sqlite3_bind_blob(s_, i, n ? p : reinterpret_cast<const uint8_t *>(""), static_cast<int>(n),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // Runs a statement that returns no rows.
    void run()
    {
        // The result is kept while the statement is reset and unbound, before any throw, so that a
        // failed run leaves the statement ready for the next change and no old value can slip into
        // it.
        int rc = sqlite3_step(s_);
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errstr(rc));
    }
    // Steps a query: true while a row is there.
    bool row()
    {
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        // Reached at the end of the rows and on an error alike; the reset ends the read, which
        // would otherwise stay open as long as the statement lives.
        sqlite3_reset(s_);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errstr(rc));
        return false;
    }
    int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
    // Asked before integer is trusted, because sqlite3_column_int64 converts silently: text such
    // as "abc" or a NULL would come back as 0.
    bool is_integer(int col) const { return sqlite3_column_type(s_, col) == SQLITE_INTEGER; }
    bytes blob(int col) const
    {
        // The pointer is fetched before the size, the order SQLite advises, since fetching may
        // convert the value and change its length. It is null for SQL NULL and for a blob of
        // length 0, so both come back as empty bytes.
        auto p = static_cast<const uint8_t *>(sqlite3_column_blob(s_, col));
        int n = sqlite3_column_bytes(s_, col);
        return p ? bytes(p, p + n) : bytes();
    }
    std::string text(int col) const
    {
        auto p = reinterpret_cast<const char *>(sqlite3_column_text(s_, col));
        int n = sqlite3_column_bytes(s_, col);
        return p ? std::string(p, static_cast<size_t>(n)) : std::string();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw std::runtime_error(sqlite3_errstr(rc));
    }
    sqlite3_stmt *s_ = nullptr;
};

} // namespace

// Owns the connection and writes records. The write functions open no transaction themselves: the
// caller must hold one, either through transaction or, during open, by a BEGIN run directly.
class store::impl {
public:
    // Prepares all statements at once, so the tables must already exist. Numbered parameters let
    // one bound value serve both the insert and the update half of an upsert. BEGIN IMMEDIATE
    // takes the write lock at the start, so a lock conflict shows before any row is touched.
    impl(sqlite3 *db)
        : db_(db), put_vsan(db, "INSERT INTO vsans(id, name) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET name = ?2"),
          del_vsan(db, "DELETE FROM vsans WHERE id = ?1"), del_vsan_attrs(db, "DELETE FROM vsan_attrs WHERE vsan = ?1"),
          put_attr(db, "INSERT INTO vsan_attrs(vsan, attr, value) VALUES(?1, ?2, ?3)"
                       " ON CONFLICT(vsan, attr) DO UPDATE SET value = ?3"),
          del_attr(db, "DELETE FROM vsan_attrs WHERE vsan = ?1 AND attr = ?2"),
          put_global(db, "INSERT INTO globals(vdc, attr, value) VALUES(?1, ?2, ?3)"
                         " ON CONFLICT(vdc, attr) DO UPDATE SET value = ?3"),
          del_global(db, "DELETE FROM globals WHERE vdc = ?1 AND attr = ?2"),
          put_port(db, "INSERT INTO ports(port, vsan, trunking_arg, trunk) VALUES(?1, ?2, ?3, ?4)"
                       " ON CONFLICT(port) DO UPDATE SET vsan = ?2, trunking_arg = ?3, trunk = ?4"),
          put_iscsi(db, "INSERT INTO iscsi(name, list_word, vsans) VALUES(?1, ?2, ?3)"
                        " ON CONFLICT(name) DO UPDATE SET list_word = ?2, vsans = ?3"),
          put_timer(db, "INSERT INTO fctimers(selector, vsan, value) VALUES(?1, ?2, ?3)"
                        " ON CONFLICT(selector, vsan) DO UPDATE SET value = ?3"),
          del_timer(db, "DELETE FROM fctimers WHERE selector = ?1 AND vsan = ?2"),
          put_text(db, "INSERT INTO texts(name, text) VALUES(?1, ?2) ON CONFLICT(name) DO UPDATE SET text = ?2"),
          begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT"), rollback(db, "ROLLBACK")
    {
    }
    // The body runs before the statement members are destroyed; plain sqlite3_close would refuse
    // with SQLITE_BUSY at this point and leave the connection open.
    ~impl() { sqlite3_close_v2(db_); } // closes once the statements below are finalized

    void exec(const char *sql) { run_sql(db_, sql); }

    // Runs body between BEGIN and COMMIT and returns true only after COMMIT has succeeded. An
    // exception from body, a failed COMMIT and a failed BEGIN all end as false.
    template <class F> bool transaction(F &&body) noexcept
    {
        try {
            begin.run();
        } catch (...) {
            return false;
        }
        try {
            body();
            commit.run();
            return true;
        } catch (...) {
            try {
                // SQLite rolls back by itself after some errors, such as a full disk, and ROLLBACK
                // then fails because no transaction is open. That failure changes nothing, so it
                // is dropped.
                rollback.run();
            } catch (...) {
            }
            return false;
        }
    }

    // Brings the stored attributes of one owner, a VSAN id or a VDC number, from before to now.
    // With before {1: A, 2: B} and now {1: A, 3: C}, attribute 1 is skipped, 3 is put and 2 is
    // deleted. A null before means the owner has no rows yet: everything is put and nothing is
    // deleted.
    void write_attrs(statement &put, statement &del, int64_t owner, const attr_map &now, const attr_map *before)
    {
        for (const auto &[id, value] : now) {
            if (before) {
                auto it = before->find(id);
                if (it != before->end() && it->second == value)
                    continue;
            }
            put.bind(1, owner).bind(2, id).bind(3, value.data(), value.size()).run();
        }
        if (before)
            for (const auto &[id, value] : *before)
                if (!now.count(id))
                    del.bind(1, owner).bind(2, id).run();
    }

    // A null before marks a new VSAN, whose name row must be written even if it has no attributes,
    // since the reader refuses attributes without it.
    void write_vsan(uint32_t id, const vsan_record &v, const vsan_record *before)
    {
        if (!before || before->name != v.name)
            put_vsan.bind(1, id).bind(2, v.name).run();
        write_attrs(put_attr, del_attr, id, v.attrs, before ? &before->attrs : nullptr);
    }
    void write_port(uint32_t port, const port_record &p)
    {
        put_port.bind(1, port).bind(2, p.vsan).bind(3, p.trunking_arg).bind(4, p.trunk.data(), p.trunk.size()).run();
    }
    void write_iscsi(const std::string &name, const iscsi_record &d)
    {
        put_iscsi.bind(1, name).bind(2, d.list_word).bind(3, d.vsans.data(), d.vsans.size()).run();
    }
    void write_timer(timer_key key, uint32_t value) { put_timer.bind(1, key.first).bind(2, key.second).bind(3, value).run(); }

    // Replaces the whole content of the file. It deletes first, so outside a transaction a failure
    // halfway would lose the old rows.
    void write_all(const database &db)
    {
        exec(clear_all);
        for (const auto &[id, v] : db.vsans)
            write_vsan(id, v, nullptr);
        // The vector index counts from 0 and the vdc column from 1: globals[0] is stored as VDC 1,
        // which the reader turns back with vdc - 1.
        for (size_t i = 0; i < db.globals.size(); ++i)
            write_attrs(put_global, del_global, static_cast<int64_t>(i + 1), db.globals[i], nullptr);
        for (const auto &[port, p] : db.ports)
            write_port(port, p);
        for (const auto &[name, d] : db.iscsi)
            write_iscsi(name, d);
        for (const auto &[key, value] : db.fctimers)
            write_timer(key, value);
        put_text.bind(1, std::string("debug_flags")).bind(2, db.text.debug_flags).run();
        put_text.bind(1, std::string("ascii")).bind(2, db.text.ascii).run();
    }

    // Writes one step of a change. before is the database ahead of the whole change, so the
    // comparison does not see what earlier steps of the same change have written.
    void write_op(const change::op &o, const database &before)
    {
        std::visit(
            [&](const auto &x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, change::vsan_put>) {
                    write_vsan(x.node.key(), x.node.mapped(), before.find(x.node.key()));
                } else if constexpr (std::is_same_v<T, change::vsan_erase>) {
                    // Both tables must be cleared: an attribute row left behind would make the
                    // next open fail, as its VSAN would have no row in vsans.
                    del_vsan_attrs.bind(1, x.id).run();
                    del_vsan.bind(1, x.id).run();
                } else if constexpr (std::is_same_v<T, change::globals_put>) {
                    // at throws for a VDC outside the vector, including 0, where the index wraps
                    // round; the transaction is then rolled back and the write reports false.
                    write_attrs(put_global, del_global, x.vdc, x.attrs, &before.globals.at(x.vdc - 1));
                } else if constexpr (std::is_same_v<T, change::port_put>) {
                    write_port(x.node.key(), x.node.mapped());
                } else if constexpr (std::is_same_v<T, change::iscsi_put>) {
                    write_iscsi(x.node.key(), x.node.mapped());
                } else if constexpr (std::is_same_v<T, change::timer_put>) {
                    write_timer(x.node.key(), x.node.mapped());
                } else if constexpr (std::is_same_v<T, change::timer_erase>) {
                    del_timer.bind(1, x.key.first).bind(2, x.key.second).run();
                } else {
                    // What remains is the replacement of the whole database, which writes every
                    // row without comparing.
                    write_all(x.db);
                }
            },
            o);
    }

    sqlite3 *db_;
    statement put_vsan, del_vsan, del_vsan_attrs, put_attr, del_attr, put_global, del_global, put_port, put_iscsi,
        put_timer, del_timer, put_text, begin, commit, rollback;
};

namespace {

// Reads the file's rows into db, checking each as the seed is checked.
class reader {
public:
    reader(sqlite3 *db, const std::string &file, database &out) : db_(db), file_(file), out_(out) {}

    void read()
    {
        // The VSANs come first because the attribute rows below are attached to entries that must
        // already exist.
        rows("SELECT id, name FROM vsans", [&](statement &s, const std::string &row) {
            uint32_t id = vsan_id(s, 0, row);
            std::string name = s.text(1);
            if (name.empty() || name.size() > name_max || name.find('\0') != std::string::npos)
                bad(row, "a VSAN name of 1 to 32 bytes without NUL");
            out_.vsans[id].name = std::move(name);
        });
        rows("SELECT vsan, attr, value FROM vsan_attrs", [&](statement &s, const std::string &row) {
            auto it = out_.vsans.find(vsan_id(s, 0, row));
            if (it == out_.vsans.end())
                bad(row, "an attribute of a VSAN that has no row in vsans");
            uint32_t attr = u32(s, 1, row);
            if (attr == attr_name)
                bad(row, "an attribute other than 4, which is the VSAN's name in vsans");
            it->second.attrs[attr] = value(s, 2, row);
        });
        // These rules concern a VSAN's attributes as a set, so they can be tested only once all
        // attribute rows are in. The place in the message is then the VSAN's id instead of a row
        // number.
        for (const auto &[id, v] : out_.vsans) {
            for (uint32_t typed : {attr_state, attr_media})
                if (!attr_u32(v.attrs, typed))
                    bad("vsans id=" + std::to_string(id), "a 4-byte value of attribute " + std::to_string(typed));
            if (attr_space(v.attrs) > attr_room)
                bad("vsans id=" + std::to_string(id), "attributes of at most 32768 bytes");
        }
        rows("SELECT vdc, attr, value FROM globals", [&](statement &s, const std::string &row) {
            uint32_t vdc = u32(s, 0, row);
            if (vdc < 1 || vdc > out_.globals.size())
                bad(row, "a VDC from 1 to " + std::to_string(out_.globals.size()) + " (--vdcs)");
            out_.globals[vdc - 1][u32(s, 1, row)] = value(s, 2, row);
        });
        // The VSAN of a port is checked for its range only; it need not have a row in vsans. The
        // same holds for the timers below.
        rows("SELECT port, vsan, trunking_arg, trunk FROM ports", [&](statement &s, const std::string &row) {
            port_record p{vsan_id(s, 1, row), u32(s, 2, row), set(s, 3, row)};
            out_.ports[u32(s, 0, row)] = p;
        });
        // The limit is on distinct ports, so it is tested on the filled map.
        if (out_.ports.size() > ports_max)
            bad("table ports", "at most " + std::to_string(ports_max) + " ports");
        rows("SELECT name, list_word, vsans FROM iscsi", [&](statement &s, const std::string &row) {
            std::string name = s.text(0);
            if (name.empty() || name.size() > device_name_max || name.find('\0') != std::string::npos)
                bad(row, "a device name of 1 to 223 bytes without NUL");
            out_.iscsi[name] = iscsi_record{u32(s, 1, row), set(s, 2, row)};
        });
        if (out_.iscsi.size() > devices_max)
            bad("table iscsi", "at most " + std::to_string(devices_max) + " devices");
        rows("SELECT selector, vsan, value FROM fctimers", [&](statement &s, const std::string &row) {
            uint32_t value = u32(s, 2, row);
            if (value == no_timer_value)
                bad(row, "a timer value other than 4294967295");
            out_.fctimers[{u32(s, 0, row), vsan_id(s, 1, row)}] = value;
        });
        rows("SELECT name, text FROM texts", [&](statement &s, const std::string &row) {
            std::string name = s.text(0), text = s.text(1);
            if (text.size() > text_max)
                bad(row, "a text of at most 60000 bytes");
            if (name == "debug_flags")
                out_.text.debug_flags = std::move(text);
            else if (name == "ascii")
                out_.text.ascii = std::move(text);
            else
                bad(row, "a text named debug_flags or ascii");
        });
    }

private:
    // Steps through a query and hands each row to the callback with a label for errors, such as
    // "table ports row 3". The number counts rows as the query returns them, from 1; it is not a
    // key.
    template <class F> void rows(const char *sql, F &&each)
    {
        statement s(db_, sql);
        // The table name is whatever follows the last space, so a query must end with it; a WHERE
        // or ORDER BY clause would put the wrong word in the messages.
        std::string table = std::string(sql).substr(std::string(sql).rfind(' ') + 1);
        for (int64_t n = 1; s.row(); ++n)
            each(s, "table " + table + " row " + std::to_string(n));
    }
    // Never returns, and callers depend on that: the attribute callback, for one, uses its
    // iterator right after the test for end.
    [[noreturn]] void bad(const std::string &row, const std::string &expected)
    {
        throw load_error(file_, row, "expected " + expected);
    }
    uint32_t u32(statement &s, int col, const std::string &row)
    {
        // The type is tested first, then the range on the full 64-bit value, so 4294967296 is
        // refused instead of being cut to 0 by the cast.
        if (!s.is_integer(col) || s.integer(col) < 0 || s.integer(col) > UINT32_MAX)
            bad(row, "a number from 0 to 4294967295 in column " + std::to_string(col + 1));
        return static_cast<uint32_t>(s.integer(col));
    }
    uint32_t vsan_id(statement &s, int col, const std::string &row)
    {
        uint32_t id = u32(s, col, row);
        if (!vsan_id_ok(id))
            bad(row, "a VSAN id from 1 to 4094 in column " + std::to_string(col + 1));
        return id;
    }
    bytes value(statement &s, int col, const std::string &row)
    {
        bytes b = s.blob(col);
        // Refuses SQL NULL as well, which blob also returns as empty.
        if (b.empty())
            bad(row, "a value of at least one byte");
        return b;
    }
    vsan_set set(statement &s, int col, const std::string &row)
    {
        bytes b = s.blob(col);
        vsan_set v{};
        // The size must match before the copy, which would otherwise run past the end of v. Size
        // alone is not enough: 512 bytes have 4096 bits, two more than there are ids from 1 to
        // 4094, so the content is checked next.
        if (b.size() != v.size())
            bad(row, "a VSAN bitmap of 512 bytes in column " + std::to_string(col + 1));
        std::copy(b.begin(), b.end(), v.begin());
        if (!vsan_set_ok(v))
            bad(row, "a VSAN bitmap of ids 1 to 4094");
        return v;
    }

    sqlite3 *db_;
    const std::string &file_;
    database &out_;
};

int pragma_int(sqlite3 *db, const char *sql)
{
    statement s(db, sql);
    if (!s.row())
        throw std::runtime_error("no answer");
    int64_t v = s.integer(0);
    while (s.row()) {
    }
    return static_cast<int>(v);
}

std::string pragma_text(sqlite3 *db, const char *sql)
{
    statement s(db, sql);
    if (!s.row())
        throw std::runtime_error("no answer");
    std::string v = s.text(0);
    while (s.row()) {
    }
    return v;
}

} // namespace

store::store(std::unique_ptr<impl> p) : p_(std::move(p)) {}
// Defined here, where impl is complete; unique_ptr could not delete it from the header.
store::~store() = default;

std::unique_ptr<store> store::open(const std::string &file, const database &initial, database &db)
{
    struct stat st {};
    bool exists = ::stat(file.c_str(), &st) == 0;
    // A missing file and one of 0 bytes are both filled from initial, but only the missing one is
    // opened with the CREATE flag. A file with content goes through the header checks instead.
    bool fresh = !exists || (S_ISREG(st.st_mode) && st.st_size == 0);
    if (exists && !S_ISREG(st.st_mode))
        throw load_error(file, "open", "not a regular file");
    sqlite3 *raw = nullptr;
    // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use one store at
    // the same time.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (exists ? 0 : SQLITE_OPEN_CREATE);
    if (sqlite3_open_v2(file.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed; the text is copied first.
        std::string what = raw ? sqlite3_errmsg(raw) : "cannot open";
        sqlite3_close(raw);
        throw load_error(file, "open", what);
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(raw, sqlite3_close);
    // Nothing is written before the file is known to be one of ours.
    if (!fresh) {
        int app = 0, version = 0;
        try {
            // sqlite3_open_v2 does not read the file yet, so content that is not SQLite at all
            // shows up here as an exception.
            app = pragma_int(raw, "PRAGMA application_id");
            version = pragma_int(raw, "PRAGMA user_version");
        } catch (const std::exception &e) {
            throw load_error(file, "header", std::string("not a state database (") + e.what() + ")");
        }
        if (app != application_id)
            throw load_error(file, "header", "not a vsan-simd state database");
        // There is no conversion between versions: any number other than schema_version is
        // refused, lower or higher.
        if (version != schema_version)
            throw load_error(file, "header",
                             "schema version " + std::to_string(version) + " is not known (this build reads version " +
                                 std::to_string(schema_version) + ")");
    }
    try {
        // With no waiting time, a lock held by another process fails at once instead of stalling
        // the start.
        sqlite3_busy_timeout(raw, 0);
        // These settings must come before BEGIN, because SQLite does not change the journal mode
        // or the synchronous level inside a transaction. Exclusive locking is set ahead of WAL so
        // that the WAL index stays in this process's own memory and not in a shared file.
        pragma_text(raw, "PRAGMA locking_mode = EXCLUSIVE");
        if (pragma_text(raw, "PRAGMA journal_mode = WAL") != "wal")
            throw std::runtime_error("the WAL journal cannot be used");
        // The level is read back because the setting gives no answer of its own; 2 is SQLite's
        // number for FULL.
        if (sqlite3_exec(raw, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK ||
            pragma_int(raw, "PRAGMA synchronous") != 2)
            throw std::runtime_error("synchronous writes cannot be set");
    } catch (const std::exception &e) {
        throw load_error(file, "open", std::string(e.what()) + " (is another simulator using it?)");
    }
    // Holding the write lock from here on keeps a second simulator out; a
    // new file gets its schema, its version and the initial rows in one
    // transaction, so that it is never left half made.
    if (sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw load_error(file, "open", "the file is in use by another process");
    std::unique_ptr<impl> p;
    try {
        if (fresh) {
            run_sql(raw, schema);
            run_sql(raw, ("PRAGMA application_id = " + std::to_string(application_id) +
                          "; PRAGMA user_version = " + std::to_string(schema_version))
                             .c_str());
        }
        (void)guard.release(); // raw passes to impl on the next line
        // The constructor prepares statements against the tables, so the schema has to be in place
        // by now; tables created in this still open transaction are already visible to the same
        // connection.
        p = std::make_unique<impl>(raw);
        if (fresh) {
            p->write_all(initial);
            db = initial;
        } else {
            // Sized for as many VDCs as initial, which sets the highest VDC number the reader
            // accepts. Loading into a local keeps db unchanged when a row is bad.
            database loaded(static_cast<unsigned>(initial.globals.size()));
            reader(raw, file, loaded).read();
            db = std::move(loaded);
        }
        // Also needed when the file was only read: the first write could not begin inside a
        // transaction that is still open. The exclusive locking mode keeps the file locked
        // afterwards.
        run_sql(raw, "COMMIT");
    } catch (const load_error &) {
        sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
        if (!p)
            sqlite3_close(raw);
        throw;
    } catch (const std::exception &e) {
        sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
        if (!p)
            sqlite3_close(raw);
        throw load_error(file, fresh ? "create" : "read", e.what());
    }
    return std::unique_ptr<store>(new store(std::move(p)));
}

// The steps run in the order of c.ops(), and one failure undoes them all. before must not yet
// contain the change; otherwise the new values would look already stored and be skipped.
bool store::write(const change &c, const database &before) noexcept
{
    return p_->transaction([&] {
        for (const change::op &o : c.ops())
            p_->write_op(o, before);
    });
}

} // namespace vsan::sim

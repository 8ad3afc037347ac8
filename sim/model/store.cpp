/*
 * Keeps the database in an SQLite file. store::open makes the file from an initial database when
 * there is none or it is empty, locks it, has reader load and check the rows, and then switches it
 * to a synced WAL journal; from there store::write applies each change in one transaction.
 * store::impl owns the connection and its prepared statements and does the row writing for both a
 * new file and later changes. The order in open matters: lock, header check, row check, and the
 * journal switch last, so that a refused file is not converted.
 */
#include "store.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "service.hpp"

namespace vsan::sim {
namespace {

// The primary keys are what the ON CONFLICT clauses in store::impl rely on. There are no foreign
// keys, so reader itself checks that an attribute row has its VSAN, and erasing a VSAN deletes
// from two tables. Existing files are recognized by store::schema_version, so a change of layout
// needs a new number there.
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

// Has to name each table of the schema: rows of a table left out would survive when write_all
// replaces the whole database.
const char *const clear_all = "DELETE FROM vsans; DELETE FROM vsan_attrs; DELETE FROM globals; DELETE FROM ports;"
                              "DELETE FROM iscsi; DELETE FROM fctimers; DELETE FROM texts;";

void run_sql(sqlite3 *db, const char *sql)
{
    char *err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The text is copied before it is freed, because SQLite allocated it and the exception
        // outlives it.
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
        // When preparing fails SQLite leaves the handle null, so nothing leaks although the
        // destructor does not run after a throw here.
        if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~statement() { sqlite3_finalize(s_); }
    // Two copies would finalize the same handle twice.
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;

    statement &bind(int i, int64_t v)
    {
        check(sqlite3_bind_int64(s_, i, v));
        return *this;
    }
    statement &bind(int i, const std::string &text)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may go before
        // the statement runs.
        check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    statement &bind(int i, const uint8_t *p, size_t n)
    {
        // A null pointer would bind NULL, which the NOT NULL columns refuse, and an empty
        // container may well return one from data(); the empty literal gives a blob of length zero
        // instead.
        check(sqlite3_bind_blob(s_, i, n ? p : reinterpret_cast<const uint8_t *>(""), static_cast<int>(n),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // Runs a statement that returns no rows.
    void run()
    {
        // The result is kept while the statement is reset and its bindings dropped, so it can be
        // used again after a failure too. The error is the fixed text for the code, which
        // new_file::fill compares with to recognize a full disk.
        int rc = sqlite3_step(s_);
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errstr(rc));
    }
    // Steps a query: true while a row is there.
    bool row()
    {
        // After the last row the statement is reset, so one more call would start the query again;
        // loops must stop at the first false.
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        sqlite3_reset(s_);
        if (rc != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errstr(rc));
        return false;
    }
    // SQLite converts silently, giving 0 for a text such as "abc", so reader asks is_integer
    // before it trusts the number.
    int64_t integer(int col) const { return sqlite3_column_int64(s_, col); }
    bool is_integer(int col) const { return sqlite3_column_type(s_, col) == SQLITE_INTEGER; }
    bytes blob(int col) const
    {
        // The pointer is fetched before the length, the order SQLite asks for. It is null for NULL
        // and for a blob of length zero alike, and both come back as empty bytes.
        auto p = static_cast<const uint8_t *>(sqlite3_column_blob(s_, col));
        int n = sqlite3_column_bytes(s_, col);
        return p ? bytes(p, p + n) : bytes();
    }
    std::string text(int col) const
    {
        // Fetching the text may convert it to UTF-8, so the length is asked afterwards. Using the
        // length keeps any zero bytes inside the text.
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

// Prepares its statements once, at construction, so the tables must exist by then: new_file::fill
// runs the schema first, and store::open has checked the version and read each table. The put
// statements are upserts, so one statement serves for new and existing rows.
class store::impl {
public:
    // Takes over the connection only when construction succeeds. If one of the statements cannot
    // be prepared, the destructor does not run and the caller still has to close db, which is why
    // callers release their guard afterwards.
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
    ~impl() { sqlite3_close_v2(db_); } // closes once the statements below are finalized

    void exec(const char *sql) { run_sql(db_, sql); }

    // Returns true only after COMMIT has succeeded. An exception from body or COMMIT leads to a
    // rollback and false, so body signals failure by throwing.
    template <class F> bool transaction(F &&body) noexcept
    {
        try {
            begin.run();
        } catch (...) {
            // No transaction was opened, so there is nothing to roll back.
            return false;
        }
        try {
            body();
            commit.run();
            return true;
        } catch (...) {
            try {
                // This may fail harmlessly: on errors such as a full disk SQLite can already have
                // rolled back by itself, and ROLLBACK then finds no transaction.
                rollback.run();
            } catch (...) {
            }
            return false;
        }
    }

    // Writes just the difference from before. With before {1: a, 2: b} and now {1: a, 3: c}, row 1
    // is skipped, row 3 is put and row 2 is deleted. This holds only if the table matches before.
    // With a null before, all of now is put and nothing is deleted, so the owner must have no
    // leftover rows.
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

    void write_vsan(uint32_t id, const vsan_record &v, const vsan_record *before)
    {
        // The name is the one column besides the key, so a change of attributes alone leaves this
        // row untouched.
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

    void write_all(const database &db)
    {
        // Clearing comes first because the calls below pass no earlier state and so delete nothing
        // themselves. The caller must have a transaction open, or a failure halfway would leave
        // the tables partly filled.
        exec(clear_all);
        for (const auto &[id, v] : db.vsans)
            write_vsan(id, v, nullptr);
        // Rows carry the VDC number, one more than the index, and reader subtracts it again.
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

    // before is the database as it was ahead of the whole change; it is not updated between
    // operations. The nodes are only read here, so the change can still be applied to memory
    // afterwards.
    void write_op(const change::op &o, const database &before)
    {
        std::visit(
            [&](const auto &x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, change::vsan_put>) {
                    // find gives null for a VSAN that is new, and write_vsan then writes its name
                    // and all its attributes.
                    write_vsan(x.node.key(), x.node.mapped(), before.find(x.node.key()));
                } else if constexpr (std::is_same_v<T, change::vsan_erase>) {
                    // Deleting the VSAN does not cascade, and an attribute row left behind would
                    // make reader refuse the file at the next start.
                    del_vsan_attrs.bind(1, x.id).run();
                    del_vsan.bind(1, x.id).run();
                } else if constexpr (std::is_same_v<T, change::globals_put>) {
                    // at() throws for a VDC that before does not have, which transaction turns
                    // into false.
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
                    // Takes whichever alternative remains, the one that carries a whole database.
                    // A new kind of operation without a member db would fail to compile here.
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

// Reads the file's rows into db, checking each with the rules that the
// seed and the requests keep too.
class reader {
public:
    // out must already have its VDCs, since the size of globals is the limit for the rows. It is
    // filled as rows arrive and stays half filled when read throws, so store::open passes a local
    // database.
    reader(sqlite3 *db, const std::string &file, database &out) : db_(db), file_(file), out_(out) {}

    void read()
    {
        // VSANs come before their attributes because the next query attaches each attribute to a
        // record that must already exist.
        rows("SELECT id, name FROM vsans", [&](statement &s, const std::string &row) {
            uint32_t id = vsan_id(s, 0, row);
            std::string name = s.text(1);
            if (!vsan_name_ok(name))
                bad(row, rule::vsan_name());
            out_.vsans[id].name = std::move(name);
        });
        rows("SELECT vsan, attr, value FROM vsan_attrs", [&](statement &s, const std::string &row) {
            // A lookup with find, because operator[] would quietly create a nameless VSAN for a
            // stray attribute row.
            auto it = out_.vsans.find(vsan_id(s, 0, row));
            if (it == out_.vsans.end())
                bad(row, "an attribute of a VSAN that has no row in vsans");
            uint32_t attr = u32(s, 1, row);
            if (attr == attr_name)
                bad(row, "an attribute other than 4, which is the VSAN's name in vsans");
            it->second.attrs[attr] = value(s, 2, row);
        });
        // Waits until both tables are read, since the rules apply to a VSAN with all its
        // attributes.
        for (const auto &[id, v] : out_.vsans)
            if (std::optional<std::string> why = check_vsan(v))
                bad("vsans id=" + std::to_string(id), *why);
        rows("SELECT vdc, attr, value FROM globals", [&](statement &s, const std::string &row) {
            uint32_t vdc = u32(s, 0, row);
            // A file written with more VDCs than this run has is refused once it holds a row for
            // one of them: with two VDCs, a row for 3 stops the start.
            if (vdc < 1 || vdc > out_.globals.size())
                bad(row, "a VDC from 1 to " + std::to_string(out_.globals.size()) + " (--vdcs)");
            out_.globals[vdc - 1][u32(s, 1, row)] = value(s, 2, row);
        });
        for (size_t i = 0; i < out_.globals.size(); ++i)
            if (std::optional<std::string> why = check_attrs(out_.globals[i]))
                bad("globals vdc=" + std::to_string(i + 1), *why);
        rows("SELECT port, vsan, trunking_arg, trunk FROM ports", [&](statement &s, const std::string &row) {
            // The braces fill port_record by position and are evaluated from left to right, so the
            // leftmost of these bad columns is the one reported.
            port_record p{vsan_id(s, 1, row), u32(s, 2, row), set(s, 3, row)};
            out_.ports[u32(s, 0, row)] = p;
        });
        // Counted after the loop: the primary key rules out repeated ports, so the size of the map
        // is the number of rows.
        if (out_.ports.size() > ports_max)
            bad("table ports", rule::ports());
        rows("SELECT name, list_word, vsans FROM iscsi", [&](statement &s, const std::string &row) {
            std::string name = s.text(0);
            if (!device_name_ok(name))
                bad(row, rule::device_name());
            out_.iscsi[name] = iscsi_record{u32(s, 1, row), set(s, 2, row)};
        });
        if (out_.iscsi.size() > devices_max)
            bad("table iscsi", rule::devices());
        rows("SELECT selector, vsan, value FROM fctimers", [&](statement &s, const std::string &row) {
            uint32_t value = u32(s, 2, row);
            if (!timer_value_ok(value))
                bad(row, rule::timer_value());
            out_.fctimers[{u32(s, 0, row), vsan_id(s, 1, row)}] = value;
        });
        rows("SELECT name, text FROM texts", [&](statement &s, const std::string &row) {
            std::string name = s.text(0), text = s.text(1);
            if (!diag_text_ok(text))
                bad(row, rule::text());
            // A text without a row keeps the value the database started with.
            if (name == "debug_flags")
                out_.text.debug_flags = std::move(text);
            else if (name == "ascii")
                out_.text.ascii = std::move(text);
            else
                bad(row, "a text named debug_flags or ascii");
        });
    }

private:
    // Takes the table's name from the last word of the query, so each query must end with it, with
    // no condition or semicolon: "SELECT id, name FROM vsans" gives "table vsans row 1". Rows are
    // numbered as SQLite returns them, not by key.
    template <class F> void rows(const char *sql, F &&each)
    {
        statement s(db_, sql);
        std::string table = std::string(sql).substr(std::string(sql).rfind(' ') + 1);
        for (int64_t n = 1; s.row(); ++n)
            each(s, "table " + table + " row " + std::to_string(n));
    }
    [[noreturn]] void bad(const std::string &row, const std::string &expected)
    {
        throw load_error(file_, row, "expected " + expected);
    }
    uint32_t u32(statement &s, int col, const std::string &row)
    {
        // The type comes first, because a text would otherwise read as 0 and pass. The range is
        // tested in 64 bits before the cast.
        if (!s.is_integer(col) || s.integer(col) < 0 || s.integer(col) > UINT32_MAX)
            bad(row, "a number from 0 to 4294967295 in column " + std::to_string(col + 1));
        return static_cast<uint32_t>(s.integer(col));
    }
    uint32_t vsan_id(statement &s, int col, const std::string &row)
    {
        uint32_t id = u32(s, col, row);
        if (!vsan_id_ok(id))
            bad(row, rule::vsan_id() + " in column " + std::to_string(col + 1));
        return id;
    }
    bytes value(statement &s, int col, const std::string &row)
    {
        // NULL and a blob of length zero both arrive as empty and are both refused.
        bytes b = s.blob(col);
        if (b.empty())
            bad(row, rule::value());
        return b;
    }
    vsan_set set(statement &s, int col, const std::string &row)
    {
        bytes b = s.blob(col);
        vsan_set v{};
        // The length must match exactly before the copy, which would run past the end of the
        // fixed-size set if the blob were longer.
        if (b.size() != v.size())
            bad(row, "a VSAN bitmap of " + std::to_string(v.size()) + " bytes in column " + std::to_string(col + 1));
        std::copy(b.begin(), b.end(), v.begin());
        if (!vsan_set_ok(v))
            bad(row, rule::vsan_set());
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
    // Steps to the end so that an error after the first row is thrown as well.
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

std::string directory_of(const std::string &file)
{
    // "state.db" gives ".", "/state.db" gives "/" and "/var/state.db" gives "/var".
    size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool exists(const std::string &path)
{
    struct stat st {};
    // lstat looks at the link itself, so a dangling symbolic link counts as existing; any error
    // counts as absent.
    return ::lstat(path.c_str(), &st) == 0;
}

// SQLite's answer as what is wrong with the file, once it is known to be
// one that may be written.
std::string sqlite_reason(sqlite3 *db, int rc)
{
    // The low byte is the primary code and the rest refines it: SQLITE_BUSY_SNAPSHOT is 517, and
    // 517 & 0xff is 5, SQLITE_BUSY.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "the state file is in use by another vsan-simd";
    case SQLITE_NOTADB:
        return "not a vsan-simd state database";
    case SQLITE_READONLY:
        return "the state file is read-only";
    case SQLITE_FULL:
        return "the disk is full";
    default:
        // A failed open may leave no connection to ask, and then the code's fixed text is used.
        return db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
}

// Runs SQL in a file being checked or made; throws load_error at where.
void run_checked(sqlite3 *db, const std::string &file, const char *where, const char *sql)
{
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw load_error(file, where, sqlite_reason(db, rc));
}

// Refuses, before SQLite opens anything, a file that could be read but not
// written: the file itself, or its directory, where the journal goes.
void require_writable(const std::string &file)
{
    // Tried here because SQLite falls back to read-only when it may not write the file, and the
    // trouble would then show at a later write. Without O_CREAT a missing file is an error and is
    // not made.
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved first, since building the message may change errno.
        int e = errno;
        if (e == EACCES || e == EPERM || e == EROFS)
            throw load_error(file, "open", "the state file is read-only");
        throw load_error(file, "open", std::strerror(e));
    }
    ::close(fd);
    std::string dir = directory_of(file);
    // Making a file in a directory takes both write and search permission. AT_EACCESS tests the
    // effective user, the one that opening files uses. Errors other than these two are left for
    // SQLite to meet.
    if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS))
        throw load_error(file, "open",
                         "the directory " + dir + " is read-only (the state file's journal is written beside it)");
}

// What failed, as the message says it: a full disk in plain words.
std::string errno_text(int e)
{
    // An exhausted quota is reported in the same words as a full disk.
    return e == ENOSPC || e == EDQUOT ? "the disk is full" : std::strerror(e);
}

// A new state file made whole beside the path, then renamed into place, so
// that a failure (a full disk) leaves no file at all.
class new_file {
public:
    new_file(const std::string &file, bool replaces_empty) : file_(file), replaces_empty_(replaces_empty)
    {
        // The temporary file sits in the target's directory because a rename works only within one
        // file system.
        std::string tmpl = file + ".new-XXXXXX";
        fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd_ < 0) {
            int e = errno;
            if (e == EACCES || e == EPERM || e == EROFS)
                fail("the directory " + directory_of(file) + " is read-only");
            fail(errno_text(e));
        }
        // Set once the file exists; a name here is what tells the destructor to unlink it.
        temp_ = tmpl;
        // As SQLite would make it itself: 0644 less the umask.
        mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd_, 0644 & ~mask);
    }
    ~new_file()
    {
        if (fd_ >= 0)
            ::close(fd_);
        // Reached with a name after a failure, or when another simulator's file won; install
        // clears the name once the file is in place.
        if (!temp_.empty())
            ::unlink(temp_.c_str());
    }
    new_file(const new_file &) = delete;
    new_file &operator=(const new_file &) = delete;

    // Writes schema, header and the rows of initial.
    void fill(const database &initial)
    {
        sqlite3 *raw = nullptr;
        int rc = sqlite3_open_v2(temp_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        // Takes the handle before rc is looked at, because SQLite usually returns one even when
        // opening fails, and it has to be closed.
        std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(raw, sqlite3_close_v2);
        if (rc != SQLITE_OK)
            fail(sqlite_reason(raw, rc));
        // No journal: on any failure the whole file goes.
        run_checked(raw, file_, "create", "PRAGMA journal_mode = OFF");
        // Opened by hand, since write_all starts no transaction itself; the COMMIT after the rows
        // closes it.
        run_checked(raw, file_, "create", "BEGIN");
        run_checked(raw, file_, "create", schema);
        std::string header = "PRAGMA application_id = " + std::to_string(store::application_id) +
                             "; PRAGMA user_version = " + std::to_string(store::schema_version);
        run_checked(raw, file_, "create", header.c_str());
        try {
            // Local to this block, so the connection is closed before install syncs the file and
            // moves it.
            store::impl rows(raw);
            (void)guard.release(); // rows closes it
            rows.write_all(initial);
            rows.exec("COMMIT");
        } catch (const load_error &) {
            throw;
        } catch (const std::runtime_error &e) {
            // The exception carries only a text, so a full disk is recognized by comparing it with
            // SQLite's own wording.
            fail(std::strcmp(e.what(), sqlite3_errstr(SQLITE_FULL)) == 0 ? "the disk is full" : e.what());
        }
    }

    // Puts the file in place and makes that durable.  False when another
    // simulator made a file at the path meanwhile (this one is dropped).
    bool install()
    {
        // Synced before it gets its final name, so that a crash cannot leave the name on a file
        // whose contents never reached the disk. fsync covers the whole file, including what
        // SQLite wrote through its own descriptor.
        if (::fsync(fd_) != 0)
            fail(errno_text(errno));
        bool placed = replaces_empty_ ? replace_empty() : place_new();
        // Both placing methods leave the reason in errno, and EEXIST is the one that means another
        // file got there first.
        if (!placed && errno != EEXIST)
            fail(errno_text(errno));
        if (!placed)
            return false;
        temp_.clear();
        // The new name is an entry in the directory and survives a crash only once the directory
        // is synced. If that fails, the placed file is removed again, which keeps the promise in
        // fail's message.
        int dir = ::open(directory_of(file_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0) {
            int e = errno;
            if (dir >= 0)
                ::close(dir);
            ::unlink(file_.c_str());
            fail("cannot write its directory: " + errno_text(e));
        }
        ::close(dir);
        return true;
    }

private:
    // The message promises that no file was made, so each caller must leave the path without a new
    // one.
    [[noreturn]] void fail(const std::string &what) { throw load_error(file_, "create", what + "; no file was made"); }

    // Renames the file to a path where nothing is (EEXIST when something
    // is), by a link where the file system cannot rename so.
    bool place_new()
    {
        // A plain rename would silently overwrite a file that appeared meanwhile; this flag makes
        // the test and the rename one step.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        // These two mean that the file system or the kernel does not know the flag. link serves
        // then, as it too fails with EEXIST when the name is taken; any other error stays in errno
        // for install.
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        if (::link(temp_.c_str(), file_.c_str()) != 0)
            return false;
        ::unlink(temp_.c_str());
        return true;
    }

    // The empty file at the path is replaced only while this simulator
    // holds it and it is still empty and still there: two simulators
    // starting on it at once cannot both put a file in place.
    bool replace_empty()
    {
        int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return false;
        struct stat held {}, now {};
        // The order carries the guarantee: lock, still empty, name still on the locked file, then
        // rename. If another simulator renamed its file first, the descriptor here still refers to
        // the old empty file, the inode numbers differ and the rename is not reached.
        bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && held.st_size == 0 &&
                  ::stat(file_.c_str(), &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev &&
                  ::rename(temp_.c_str(), file_.c_str()) == 0;
        // Kept before close, which may change it and which also drops the lock.
        int e = errno;
        ::close(fd);
        // A lock held by someone else becomes EEXIST, which install reports as another simulator
        // having come first.
        errno = ok ? 0 : (e == EWOULDBLOCK || e == 0 ? EEXIST : e);
        return ok;
    }

    const std::string &file_;
    bool replaces_empty_;
    int fd_ = -1;
    std::string temp_;
};

} // namespace

store::store(std::unique_ptr<impl> p) : p_(std::move(p)) {}
// Defined here because deleting impl needs its full definition, which this file holds.
store::~store() = default;

// initial serves twice: as the contents of a new file and as the number of VDCs to expect in an
// old one. db is assigned at the very end, so a throw leaves it as it was.
std::unique_ptr<store> store::open(const std::string &file, const database &initial, database &db)
{
    struct stat st {};
    bool present = ::stat(file.c_str(), &st) == 0;
    if (present && !S_ISREG(st.st_mode))
        throw load_error(file, "open", "not a regular file");
    if (!present || st.st_size == 0) {
        // An empty file is replaced by a rename, which needs only the
        // directory: a read-only one is refused like any other.
        if (present)
            require_writable(file);
        // Lives in this inner block, so a temporary file that was not installed is gone before the
        // path is opened below.
        new_file made(file, present);
        made.fill(initial);
        (void)made.install(); // or another simulator's new file is there now: that one is opened
    }
    // A file just made takes the same way as an old one from here on, including the header and row
    // checks.
    require_writable(file);

    // From here the file is one that may be written; nothing is written
    // to it until every row has been read and checked.
    bool wal_present = exists(file + "-wal");
    sqlite3 *raw = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK)
        throw load_error(file, "open", sqlite_reason(raw, rc));
    // With no wait, a file that another process holds is reported at once.
    sqlite3_busy_timeout(raw, 0);
    // A journal left by a crash holds acknowledged changes: it is read,
    // and stays as it is should the file be refused.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, wal_present ? 1 : 0, nullptr);
    // In this mode locks are kept when a transaction ends, so the one taken next lasts past the
    // COMMIT until the connection closes.
    run_checked(raw, file, "open", "PRAGMA locking_mode = EXCLUSIVE");
    // The write lock, taken before the first read, keeps a second
    // simulator out; it writes nothing yet.
    rc = sqlite3_exec(raw, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    // SQLite does not read the file when opening it, so one that is no database at all may show up
    // only here; that case is reported against the header.
    if (rc != SQLITE_OK)
        throw load_error(file, rc == SQLITE_NOTADB ? "header" : "open", sqlite_reason(raw, rc));
    int app = 0, version = 0;
    try {
        app = pragma_int(raw, "PRAGMA application_id");
        version = pragma_int(raw, "PRAGMA user_version");
    } catch (const std::exception &) {
        throw load_error(file, "header", sqlite_reason(raw, sqlite3_errcode(raw)));
    }
    // Another program's SQLite database opens without error, and this number, 0 unless a program
    // sets it, tells it apart.
    if (app != application_id)
        throw load_error(file, "header", "not a vsan-simd state database");
    if (version != schema_version)
        throw load_error(file, "header",
                         "schema version " + std::to_string(version) + " is not known (this build reads version " +
                             std::to_string(schema_version) + ")");
    database loaded(static_cast<unsigned>(initial.globals.size()));
    try {
        reader(raw, file, loaded).read();
    } catch (const load_error &) {
        // Caught ahead of the general handler so that the message naming the row is kept.
        throw;
    } catch (const std::exception &) {
        throw load_error(file, "read", sqlite_reason(raw, sqlite3_errcode(raw)));
    }
    // The journal mode cannot be switched to WAL inside a transaction, so this one ends first.
    run_checked(raw, file, "read", "COMMIT");

    // Accepted: now the file becomes what the simulator writes, WAL with
    // every commit synced.
    try {
        // SQLite answers with the mode now in force, which may be the old one without any error,
        // so the answer itself is compared.
        if (pragma_text(raw, "PRAGMA journal_mode = WAL") != "wal")
            throw std::runtime_error("the WAL journal cannot be used");
        run_sql(raw, "PRAGMA synchronous = FULL");
        // Reads the setting back: 2 is FULL, and a lower level would let a committed change be
        // lost in a power failure.
        if (pragma_int(raw, "PRAGMA synchronous") < 2)
            throw std::runtime_error("synchronous writes cannot be set");
    } catch (const std::exception &e) {
        // Tells a failure inside SQLite from the two texts thrown above, which come without an
        // error code.
        int code = sqlite3_errcode(raw);
        throw load_error(file, "open", code != SQLITE_OK ? sqlite_reason(raw, code) : e.what());
    }
    // The file is accepted, so closing may again fold the journal into the database, even if one
    // was found at the start.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    auto p = std::make_unique<impl>(raw);
    (void)guard.release(); // p closes it
    db = std::move(loaded);
    return std::unique_ptr<store>(new store(std::move(p)));
}

// True means that the whole change is committed, false that none of it is. before must be the
// database without the change, because write_op works out from it which rows to write and delete.
bool store::write(const change &c, const database &before) noexcept
{
    return p_->transaction([&] {
        for (const change::op &o : c.ops())
            p_->write_op(o, before);
    });
}

} // namespace vsan::sim

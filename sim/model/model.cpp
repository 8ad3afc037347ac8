// The model behind vsan-simd: the database, its seed and state file, the
// request handlers and the control operations that concern the database.
#include <new>

#include "change.hpp"
#include "control.hpp"
#include "requests/request.hpp"
#include "seed.hpp"
#include "service.hpp"
#include "status.hpp"
#include "store.hpp"

namespace vsan::sim {
namespace {

// Each group assigns its handlers with operator[], so an opcode claimed by two groups would
// silently go to the one added last. An opcode that no group adds is refused by serve() as
// unknown.
requests::table all_requests()
{
    requests::table t;
    requests::add_lifecycle(t);
    requests::add_diag(t);
    requests::add_attr(t);
    requests::add_query(t);
    requests::add_fctimer(t);
    requests::add_port(t);
    requests::add_trunk(t);
    requests::add_listing(t);
    requests::add_iscsi(t);
    return t;
}

// Holds the live database beside the seed it started from. Requests and control operations both
// change db_ through commit() alone, so the state file and the memory stay in step whichever way a
// change comes in.
class model_impl final : public model, private control_target {
public:
    model_impl(seed s, std::unique_ptr<store> st, database db)
        : seed_(std::move(s)), store_(std::move(st)), db_(std::move(db)), requests_(all_requests())
    {
    }

    // NOLINTNEXTLINE(bugprone-exception-escape): see refused()
    outcome handle(uint32_t vdc, uint32_t opcode, std::span<const uint8_t> payload) noexcept override
    {
        // serve() fills out piece by piece; when it throws, the half-filled outcome is lost with
        // this scope and refused() builds a fresh one.
        try {
            outcome out;
            out.request = codec::request_name(opcode);
            serve(vdc, opcode, payload, out);
            return out;
        } catch (...) {
            // Only allocation can fail before a change is installed; the
            // database is as it was.
            return refused(opcode, status::no_memory, "out of memory");
        }
    }

    // NOLINTNEXTLINE(bugprone-exception-escape): the answer of the catch allocates; see refused()
    nlohmann::json control(const nlohmann::json &request, std::vector<notification> &notes) noexcept override
    {
        try {
            return run_control(request, notes, *this);
        } catch (...) {
            // run_control() may have added notifications before it threw; they must not go out for
            // an operation that is reported as failed.
            notes.clear();
            return {{"ok", false}, {"error", "out of memory"}};
        }
    }

    nlohmann::json seed_faults() const override { return seed_.faults; }

private:
    // Status, reply and notifications reach out only after commit() has succeeded, so a success is
    // never reported for a change that was not written.
    void serve(uint32_t vdc, uint32_t opcode, std::span<const uint8_t> payload, outcome &out)
    {
        auto it = requests_.find(opcode);
        if (it == requests_.end())
            return refuse(out, opcode, status::unknown_opcode, "unknown opcode " + std::to_string(opcode));
        // VDCs count from 1 and globals holds one entry for each: with two VDCs, 1 and 2 pass
        // while 0 and 3 are refused.
        if (vdc < 1 || vdc > db_.globals.size())
            return refuse(out, opcode, status::vdc_unknown, "no manager of VDC " + std::to_string(vdc));
        std::optional<requests::step> s = it->second(requests::env{db_, vdc}, payload, out);
        // make() has already put the parser's reason in out.error, and refuse() keeps a text that
        // is there.
        if (!s)
            return refuse(out, opcode, status::malformed, out.error);
        // A handler that refuses returns a step without changes, which commit() accepts, so its
        // own status and reply pass through below.
        if (!commit(s->changes))
            return refuse(out, opcode, status::state_write_failed, "the change could not be written to the state file");
        out.status = s->status;
        out.reply = std::move(s->reply);
        out.notes = std::move(s->notes);
    }

    static void refuse(outcome &out, uint32_t opcode, uint32_t st, std::string why)
    {
        out.status = st;
        out.reply = codec::error_reply(opcode, st);
        if (st != status::ok && out.error.empty())
            out.error = std::move(why);
        out.notes.clear();
    }

    // A second allocation failure while the refusal itself is built (an
    // outcome's JSON member allocates) still ends the process.
    // NOLINTNEXTLINE(bugprone-exception-escape)
    static outcome refused(uint32_t opcode, uint32_t st, const char *why) noexcept
    {
        try {
            outcome out;
            out.status = st;
            out.error = why;
            out.reply = codec::error_reply(opcode, st);
            return out;
        } catch (...) {
            return outcome{};
        }
    }

    // control_target
    const database &db() const override { return db_; }
    const database &seeded() const override { return seed_.db; }
    bool commit(change &c) override
    {
        if (c.empty())
            return true;
        // The file comes first: if the write fails, db_ is still untouched and the request can be
        // refused as if it had never run. Without a state file store_ is null and changes live in
        // memory only.
        if (store_ && !store_->write(c, db_))
            return false;
        c.install(db_);
        return true;
    }

    seed seed_;
    std::unique_ptr<store> store_;
    database db_;
    requests::table requests_;
};

} // namespace

const char *model::request_name(uint32_t opcode) noexcept { return codec::request_name(opcode); }

std::unique_ptr<model> make_model(const model_options &options)
{
    // A count of zero stands for one VDC. The same count sizes the seed's database and the live
    // one.
    unsigned vdcs = options.vdcs ? options.vdcs : 1;
    seed s{database(vdcs)};
    if (!options.seed_file.empty())
        s = load_seed_file(options.seed_file, vdcs);
    database db(vdcs);
    std::unique_ptr<store> st;
    // The seed's database is copied, not moved, because seeded() must still return it after the
    // live one has changed. A load_error from the seed file goes straight to the caller.
    if (!options.state_file.empty())
        st = store::open(options.state_file, s.db, db);
    else
        db = s.db;
    return std::make_unique<model_impl>(std::move(s), std::move(st), std::move(db));
}

} // namespace vsan::sim

// The model behind vsan-simd: the database, its seed and state file, the
// request handlers and the control operations that concern the database.
#include <new>

#include "change.hpp"
#include "control.hpp"
#include "dump_text.hpp"
#include "requests/request.hpp"
#include "seed.hpp"
#include "service.hpp"
#include "status.hpp"
#include "store.hpp"

namespace vsan::sim {
namespace {

class model_impl;

// A dump job over the model's database, started again when a change comes
// between two pieces.
class piecewise_dump final : public answer_job {
public:
    piecewise_dump(const model_impl &m, std::size_t limit);
    progress step(std::size_t budget) override;
    std::string take() noexcept override { return text_.take(); }
    std::size_t held() const noexcept override { return text_.held(); }

private:
    const model_impl &model_;
    dump_text text_;
    uint64_t generation_;
    int restarts_ = 0;
};

class model_impl final : public model, private control_target {
public:
    model_impl(seed s, std::unique_ptr<store> st, database db)
        : seed_(std::move(s)), store_(std::move(st)), db_(std::move(db))
    {
    }

    outcome handle(uint32_t vdc, uint32_t opcode, std::span<const uint8_t> payload) noexcept override
    {
        outcome out;
        try {
            serve(vdc, opcode, payload, out);
        } catch (...) {
            // Only allocation can fail before a change is installed; the
            // database is as it was.  The error reply may fail to be built
            // too: the reply stays empty and the server sends it from a
            // buffer of its own.
            out.notes.clear();
            out.reply.clear();
            out.status = status::no_memory;
            out.why = refusal::no_memory;
            try {
                out.reply = error_reply(opcode, status::no_memory);
            } catch (...) {
                out.reply.clear();
            }
        }
        return out;
    }

    nlohmann::json reset() override { return control_reset(*this); }
    nlohmann::json dump() override { return control_dump(*this); }
    std::unique_ptr<answer_job> start_dump(std::size_t limit) override
    {
        return std::make_unique<piecewise_dump>(*this, limit);
    }
    nlohmann::json emit(const nlohmann::json &request, std::vector<notification> &notes) override
    {
        return control_emit(request, notes, *this);
    }
    nlohmann::json fctimer_set(const nlohmann::json &request, std::vector<notification> &notes) override
    {
        return control_fctimer_set(request, notes, *this);
    }

    nlohmann::json seed_faults() const override { return seed_.faults; }

private:
    void serve(uint32_t vdc, uint32_t opcode, std::span<const uint8_t> payload, outcome &out)
    {
        // The table finds the request's row and serves it: the model goes to
        // it once, and it hands the request on to its family.
        requests::step s;
        switch (requests::serve_request(requests::env{db_, vdc}, opcode, payload, s)) {
        case refusal::none: break;
        case refusal::unknown_opcode: return refuse(out, opcode, status::unknown_opcode, refusal::unknown_opcode);
        case refusal::no_manager: return refuse(out, opcode, status::vdc_unknown, refusal::no_manager);
        default: return refuse(out, opcode, status::malformed, refusal::malformed);
        }
        if (!commit(s.changes))
            return refuse(out, opcode, status::state_write_failed, refusal::state_write_failed);
        out.status = s.status;
        out.reply = std::move(s.reply);
        out.notes = std::move(s.notes);
    }

    static void refuse(outcome &out, uint32_t opcode, uint32_t st, refusal why)
    {
        out.status = st;
        out.why = why;
        out.reply = error_reply(opcode, st);
        out.notes.clear();
    }

    // control_target
    const database &db() const override { return db_; }
    const database &seeded() const override { return seed_.db; }
    bool commit(change &c) override
    {
        if (c.empty())
            return true;
        if (store_ && !store_->write(c, db_))
            return false;
        c.install(db_);
        ++generation_;
        return true;
    }

    seed seed_;
    std::unique_ptr<store> store_;
    database db_;
    uint64_t generation_ = 0; // changes installed so far

    friend class piecewise_dump;
};

piecewise_dump::piecewise_dump(const model_impl &m, std::size_t limit)
    : model_(m), text_(m.db_, limit), generation_(m.generation_)
{
}

answer_job::progress piecewise_dump::step(std::size_t budget)
{
    if (model_.generation_ != generation_) {
        generation_ = model_.generation_;
        text_.restart();
        ++restarts_;
    }
    if (restarts_ >= 2)
        budget = SIZE_MAX; // under a steady stream of changes: all at once
    switch (text_.step(budget)) {
    case dump_text::progress::more:
        return progress::more;
    case dump_text::progress::done:
        return progress::done;
    case dump_text::progress::too_large:
        break;
    }
    return progress::too_large;
}

} // namespace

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

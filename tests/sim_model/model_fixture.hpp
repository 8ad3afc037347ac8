// A model made from a seed in a temporary directory, and requests sent to it
// as the library's own builders make them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "service.hpp"
#include "vsan.h"

namespace fs = std::filesystem;
using nlohmann::json;
using vsan::sim::outcome;

// The model's control verb named by req's "op" (the server's table of
// verbs does this in the simulator).
inline json model_control(vsan::sim::model &m, const json &req, std::vector<vsan::sim::notification> &notes)
{
    // A missing "op" becomes "" here and falls through to the refusal at the end instead of
    // throwing; an "op" that is not a string does throw.
    const std::string op = req.value("op", "");
    if (op == "reset")
        return m.reset();
    if (op == "dump")
        return m.dump();
    if (op == "emit")
        return m.emit(req, notes);
    if (op == "fctimer_set")
        return m.fctimer_set(req, notes);
    return {{"ok", false}, {"error", "unknown op \"" + op + "\""}};
}

// A fresh directory, removed with everything in it at the end.
class temp_dir {
public:
    temp_dir()
    {
        // mkdtemp replaces the six X's in place, so the template has to be a writable string, and
        // path_ is set only once tmpl holds the real name.
        std::string tmpl = (fs::temp_directory_path() / "sim-model-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp");
        path_ = tmpl;
    }
    ~temp_dir() { fs::remove_all(path_); }
    std::string file(const std::string &name) const { return (path_ / name).string(); }
    std::string write(const std::string &name, const std::string &content) const
    {
        // The unnamed stream closes at the end of this statement, so the content has been written
        // out before the path is returned. An existing file of that name is replaced.
        std::ofstream(file(name), std::ios::binary) << content;
        return file(name);
    }

private:
    fs::path path_;
};

// Reads the bytes unchanged. A file that cannot be opened gives "", just as an empty one does, so
// a caller that must tell them apart needs another check.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The seed most tests start from.
inline const char *const base_seed = R"({
  "vsans": [
    {"id": 1, "name": "default", "attributes": {"3": {"u32": 0}}},
    {"id": 2, "name": "ethernet", "media": 7},
    {"id": 3, "name": "parked", "state": 2},
    {"id": 10, "name": "east", "attributes": {"100": {"str": "fabric-a"}}}
  ],
  "ports": [
    {"port": 4096, "vsan": 10},
    {"port": 4097, "vsan": 3, "trunking_arg": 5, "trunk": [1, 2, 3, 10]}
  ],
  "iscsi": [{"name": "iqn.2026-12.test:disk", "list_word": 7, "vsans": [1, 10]}],
  "fctimers": [{"selector": 1, "vsan": 10, "value": 2000}, {"selector": 1, "vsan": 1, "value": 1000}],
  "texts": {"debug_flags": "flags: none\n", "ascii": "vsan database\n"}
})";

class ModelTest : public ::testing::Test {
public:
    void SetUp() override { start(base_seed); }

    void start(const std::string &seed, const std::string &state = "", unsigned vdcs = 2)
    {
        vsan::sim::model_options o;
        o.seed_file = dir.write("seed.json", seed);
        o.state_file = state;
        o.vdcs = vdcs;
        // The old model goes first because a state file still held by one model is refused to the
        // next, and tests restart on the same file. If make_model throws, m stays null and call()
        // or control() must wait for a start() that succeeds.
        m.reset();
        m = vsan::sim::make_model(o);
    }

    outcome call(uint32_t opcode, const std::vector<uint8_t> &payload, uint32_t vdc = 1)
    {
        return m->handle(vdc, opcode, payload);
    }
    // Sends a request that a library builder left in buf (and frees it).
    outcome send(uint32_t opcode, void *buf, uint32_t len, uint32_t vdc = 1)
    {
        EXPECT_NE(buf, nullptr);
        auto p = static_cast<const uint8_t *>(buf);
        std::vector<uint8_t> payload(p, p + len);
        // The payload is a copy by now. buf has to come from malloc, since free() releases it.
        std::free(buf);
        return call(opcode, payload, vdc);
    }
    json control(const json &req)
    {
        // Notifications raised by the verb are dropped with this vector; a test that wants them
        // calls model_control itself.
        std::vector<vsan::sim::notification> notes;
        return model_control(*m, req, notes);
    }
    json state() { return control({{"op", "dump"}}).at("state"); }

    // Members are destroyed in reverse order, so m, declared after dir, is gone before dir deletes
    // the files it used.
    temp_dir dir;
    std::unique_ptr<vsan::sim::model> m;
};

// Puts the most significant byte first: 4096 is 0x00001000 and becomes 00 00 10 00.
inline vsan_port_id port_id(uint32_t index)
{
    vsan_port_id p{};
    p.bytes[0] = static_cast<uint8_t>(index >> 24);
    p.bytes[1] = static_cast<uint8_t>(index >> 16);
    p.bytes[2] = static_cast<uint8_t>(index >> 8);
    p.bytes[3] = static_cast<uint8_t>(index);
    return p;
}

// Bits count from the top of byte 0: VSAN 10 is byte 1, mask 0x80 >> 2 = 0x20. Ids must stay below
// 4096, the number of bits in 512 bytes.
inline vsan_bitmap bitmap_of(std::initializer_list<uint32_t> ids)
{
    vsan_bitmap b{};
    b.len = 512;
    for (uint32_t id : ids)
        b.bits[id / 8] = static_cast<uint8_t>(b.bits[id / 8] | (0x80u >> (id % 8)));
    return b;
}

// Reverses bitmap_of, giving the ids in ascending order without repeats. It scans 512 bytes
// whatever b.len says.
inline std::vector<uint32_t> ids_of(const vsan_bitmap &b)
{
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; id < 4096; ++id)
        if (b.bits[id / 8] & (0x80u >> (id % 8)))
            ids.push_back(id);
    return ids;
}

// The host transport's framing, datagram sockets, runtime directory and
// destination mapping, as both the client library and the simulator use them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/endpoint/frame.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "host/endpoint/socket.hpp"

using namespace vsan::host;

namespace {

// Builds a datagram by hand. The header's length field is written as given and not taken from the
// payload, so a caller has to make the two agree.
std::vector<uint8_t> frame(const header &h, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> d(kHeaderSize);
    encode_header(h, d.data());
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

// Two connected ends in one process. SOCK_SEQPACKET keeps message boundaries, so one send is one
// receive. A test that closes an end itself must set it to -1, or the destructor would close that
// number a second time.
struct socket_pair {
    int fd[2] = {-1, -1};
    socket_pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fd), 0); }
    ~socket_pair()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
};

// A scratch directory that is removed with everything in it.
struct scratch_dir {
    std::string path;
    scratch_dir()
    {
        // A writable array, because mkdtemp puts the real name in place of the X's. It creates the
        // directory with mode 0700.
        char tmpl[] = "/tmp/vsan-wire-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~scratch_dir()
    {
        // With an error code remove_all reports a failed removal instead of throwing, which a
        // destructor must not do.
        std::error_code ec; // no shell: the path is never a command
        std::filesystem::remove_all(path, ec);
    }
};

} // namespace

TEST(Frame, HeaderBytesAndRoundTrip)
{
    header h{kind::control, kFlagMore, 0x01020304u, 0xA0B0C0D0u, 3};
    auto d = frame(h, {7, 8, 9});
    // Numbers go most significant byte first. After four magic bytes come the version in bytes 4
    // and 5, the kind in 6, the flags in 7, the opcode in 8 to 11, the token in 12 to 15 and the
    // length in 16 to 19, which makes 20 bytes in all.
    const std::vector<uint8_t> head = {0x56, 0x53, 0x41, 0x4E, 0, 1, 4, 1, 1, 2, 3, 4,
                                       0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 3};
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + kHeaderSize), head);

    header back;
    ASSERT_EQ(decode_header(d.data(), d.size(), back), frame_error::none);
    EXPECT_EQ(back.type, kind::control);
    EXPECT_EQ(back.flags, kFlagMore);
    EXPECT_EQ(back.opcode, 0x01020304u);
    EXPECT_EQ(back.token, 0xA0B0C0D0u);
    EXPECT_EQ(back.length, 3u);
}

TEST(Frame, EveryInvalidFormIsNamed)
{
    header good{kind::reply, 0, 110, 5, 4};
    // The valid datagram has 20 + 4 = 24 bytes. Cut to 19 it lacks a whole header; cut to 23 the
    // header is whole but announces one byte more than is there. Setting byte 16 to 1 makes the
    // length 0x01000004.
    auto valid = frame(good, {0, 0, 0, 0});
    struct bad_case {
        const char *what;
        size_t at;          // byte to change (or the size to cut to, for cut)
        int value;          // new value; -1: cut the datagram to `at` bytes
        frame_error expect;
    } cases[] = {
        {"empty", 0, -1, frame_error::too_short},
        {"header cut", 19, -1, frame_error::too_short},
        {"magic", 0, 0x57, frame_error::bad_magic},
        {"version high byte", 4, 1, frame_error::bad_version},
        {"version 0", 5, 0, frame_error::bad_version},
        {"kind 0", 6, 0, frame_error::bad_kind},
        {"kind 5", 6, 5, frame_error::bad_kind},
        {"unknown flag", 7, 0x02, frame_error::bad_flags},
        {"length too large", 19, 5, frame_error::bad_length},
        {"length too small", 19, 3, frame_error::bad_length},
        {"length high byte", 16, 1, frame_error::bad_length},
        {"payload cut", 23, -1, frame_error::bad_length},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that exactly one thing is wrong and the expected error
        // can come from nothing else.
        auto d = valid;
        if (c.value < 0)
            d.resize(c.at);
        else
            d[c.at] = static_cast<uint8_t>(c.value);
        header out;
        EXPECT_EQ(decode_header(d.data(), d.size(), out), c.expect) << c.what;
        EXPECT_STRNE(describe(c.expect), "valid") << c.what;
    }
    // All zeros, so the magic is wrong as well; too_long is still the answer, which fixes that the
    // size is judged before the contents.
    std::vector<uint8_t> huge(kMaxDatagram + 1);
    header out;
    EXPECT_EQ(decode_header(huge.data(), huge.size(), out), frame_error::too_long);
}

TEST(Socket, DatagramRoundTripUpToTheLargest)
{
    socket_pair sp;
    std::vector<uint8_t> buf(kRecvBufferSize);
    for (size_t len : {size_t{0}, size_t{1}, kMaxPayload}) {
        std::vector<uint8_t> payload(len);
        // The pattern takes 256 different values before it repeats, so bytes that were lost or
        // shifted on the way would show in the comparison.
        for (size_t i = 0; i < len; i++)
            payload[i] = static_cast<uint8_t>(i * 7);
        // The length is left at 0 on purpose: send_datagram fills it in from its len argument, as
        // the check of r.h.length below shows.
        header h{kind::request, 0, 111, 42, 0};
        ASSERT_EQ(send_datagram(sp.fd[0], h, payload.data(), len), 0) << len;
        auto r = recv_datagram(sp.fd[1], buf.data(), buf.size());
        ASSERT_EQ(r.what, received::status::datagram) << len;
        EXPECT_EQ(r.h.opcode, 111u);
        EXPECT_EQ(r.h.token, 42u);
        EXPECT_EQ(r.h.length, len);
        ASSERT_EQ(r.size, len);
        EXPECT_EQ(std::vector<uint8_t>(r.payload, r.payload + r.size), payload);
    }
}

TEST(Socket, OversizeIsRefusedOnBothSides)
{
    socket_pair sp;
    std::vector<uint8_t> big(kMaxDatagram + 8);
    header h{kind::reply, 0, 1, 1, 0};
    // One byte over the largest payload is refused before anything is sent. The oversize datagrams
    // below go out through plain send, which knows nothing of the limit.
    EXPECT_EQ(send_datagram(sp.fd[0], h, big.data(), kMaxPayload + 1), EMSGSIZE);

    // Nothing went out: the next datagram read is the one sent after.
    ASSERT_EQ(send(sp.fd[0], big.data(), kMaxDatagram + 1, 0), static_cast<ssize_t>(kMaxDatagram + 1));
    std::vector<uint8_t> buf(kRecvBufferSize);
    // MSG_DONTWAIT makes a missing datagram show up as an error at once, where a blocking read
    // would hang the test.
    auto r = recv_datagram(sp.fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
    EXPECT_EQ(r.what, received::status::invalid);
    EXPECT_EQ(r.fault, frame_error::too_long);

    // Longer than the buffer too: truncated by the kernel, still invalid.
    ASSERT_EQ(send(sp.fd[0], big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
    r = recv_datagram(sp.fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
    EXPECT_EQ(r.what, received::status::invalid);
    EXPECT_EQ(r.fault, frame_error::too_long);

    // The queue is empty now. The part of the last datagram that did not fit the buffer was
    // discarded with it and does not turn up as a datagram of its own.
    r = recv_datagram(sp.fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
    EXPECT_EQ(r.what, received::status::error);
    EXPECT_EQ(r.err, EAGAIN);
}

TEST(Socket, ClosedPeerIsEndOfFileAndNoSignal)
{
    socket_pair sp;
    close(sp.fd[0]);
    sp.fd[0] = -1;
    std::vector<uint8_t> buf(kRecvBufferSize);
    EXPECT_EQ(recv_datagram(sp.fd[1], buf.data(), buf.size()).what, received::status::closed);
    header h{kind::request, 0, 1, 1, 0};
    // A plain send to a closed peer raises SIGPIPE, which by default ends the process, so
    // send_datagram has to suppress the signal and return EPIPE.
    EXPECT_EQ(send_datagram(sp.fd[1], h, nullptr, 0), EPIPE); // and the test is still alive
}

TEST(Socket, SmallBufferIsRefused)
{
    socket_pair sp;
    uint8_t buf[64];
    // Nothing was sent and the call may block, so the refusal has to come from the buffer's size
    // before the socket is read; otherwise the test would hang here.
    auto r = recv_datagram(sp.fd[1], buf, sizeof buf);
    EXPECT_EQ(r.what, received::status::error);
    EXPECT_EQ(r.err, EINVAL);
}

TEST(Socket, ConnectAndPeerCredentials)
{
    scratch_dir d;
    std::string path = d.path + "/s.sock";
    int fd = -1;
    EXPECT_EQ(connect_seqpacket(path.c_str(), fd), ENOENT);
    // A Unix socket address has room for about a hundred bytes of path, so 200 cannot fit and must
    // be refused, not cut short.
    EXPECT_EQ(connect_seqpacket(std::string(200, 'x').c_str(), fd), ENAMETOOLONG);

    int ls = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr;
    socklen_t len;
    ASSERT_EQ(unix_address(path.c_str(), addr, len), 0);
    ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr *>(&addr), len), 0);
    ASSERT_EQ(listen(ls, 4), 0);
    // The kernel completes the connection in the listener's queue, so one thread can connect first
    // and accept afterwards.
    ASSERT_EQ(connect_seqpacket(path.c_str(), fd), 0);
    int as = accept(ls, nullptr, nullptr);
    ASSERT_GE(as, 0);
    ucred cred{};
    ASSERT_EQ(peer_credentials(as, cred), 0);
    // Both ends belong to this process, so the peer's user and process ids are its own.
    EXPECT_EQ(cred.uid, geteuid());
    EXPECT_EQ(cred.pid, getpid());
    close(as);
    close(fd);
    close(ls);
}

TEST(Destination, MapsEveryVdcAndRefusesOtherAddresses)
{
    // The ends of the range and their neighbours. The second byte of the address holds the VDC
    // less one: 0x00 for VDC 1, 0xFE for 255 and 0xFF for 256.
    for (unsigned vdc : {1u, 2u, 255u, 256u}) {
        uint8_t dest[8];
        dest_for_vdc(vdc, dest);
        unsigned back = 0;
        ASSERT_EQ(vdc_from_dest(dest, back), 0) << vdc;
        EXPECT_EQ(back, vdc);
    }
    // The library's own bytes: VDC 1, VDC 2, and VDC id 0 wrapping to 256.
    struct good_case { uint8_t b[8]; unsigned vdc; } good[] = {
        {{0xFE, 0x00, 0x00, 0x01, 0, 0, 0, 0}, 1},
        {{0xFE, 0x01, 0x00, 0x01, 0, 0, 0, 0}, 2},
        {{0xFE, 0xFF, 0x00, 0x01, 0, 0, 0, 0}, 256},
    };
    for (const auto &c : good) {
        unsigned vdc = 0;
        EXPECT_EQ(vdc_from_dest(c.b, vdc), 0);
        EXPECT_EQ(vdc, c.vdc);
    }
    const uint8_t bad[][8] = {
        {0x01, 0x00, 0x00, 0xFE, 0, 0, 0, 0}, // the words in host order on a little-endian machine
        {0xFE, 0x00, 0x00, 0x01, 0, 0, 0, 1}, // second word not 0
        {0xFE, 0x00, 0x01, 0x01, 0, 0, 0, 0},
        {0xFE, 0x00, 0x00, 0x02, 0, 0, 0, 0},
        {0xFF, 0x00, 0x00, 0x01, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
    };
    // Every byte but the second is fixed, so a single difference elsewhere makes the address
    // unreachable. The null pointer below gets the same answer.
    for (const auto &b : bad) {
        unsigned vdc = 0;
        EXPECT_EQ(vdc_from_dest(b, vdc), EHOSTUNREACH);
    }
    unsigned vdc = 0;
    EXPECT_EQ(vdc_from_dest(nullptr, vdc), EHOSTUNREACH);
}

TEST(RuntimeDir, SocketNames)
{
    // VDC 1 has the plain name; the others carry their number.
    EXPECT_EQ(manager_socket_path("/r", 1), "/r/manager.sock");
    EXPECT_EQ(manager_socket_path("/r", 2), "/r/manager-vdc2.sock");
    EXPECT_EQ(manager_socket_path("/r", 256), "/r/manager-vdc256.sock");
}

TEST(RuntimeDir, ChoiceOfDirectory)
{
    scratch_dir d;
    std::string dir, reason;

    // Both variables are set, and VSAN_RUNTIME_DIR wins. The directory it names does not exist
    // yet, so the call has to create it, and with mode 0700.
    setenv("VSAN_RUNTIME_DIR", (d.path + "/explicit").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", d.path.c_str(), 1);
    ASSERT_EQ(resolve_runtime_dir(dir, reason), 0) << reason;
    EXPECT_EQ(dir, d.path + "/explicit");
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so none of them may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    setenv("VSAN_RUNTIME_DIR", "", 1); // empty counts as unset
    umask(0077);
    ASSERT_EQ(resolve_runtime_dir(dir, reason), 0) << reason;
    EXPECT_EQ(dir, d.path + "/vsan");

    unsetenv("VSAN_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", "relative/dir", 1); // ignored: not absolute
    // With neither variable usable the choice falls back to a directory under /tmp named after the
    // user id, for example /tmp/vsan-1000 for uid 1000, so that users do not share one.
    ASSERT_EQ(resolve_runtime_dir(dir, reason), 0) << reason;
    EXPECT_EQ(dir, "/tmp/vsan-" + std::to_string(geteuid()));
}

TEST(RuntimeDir, UnsafeDirectoriesAreRefusedWithAReason)
{
    scratch_dir d;
    std::string dir, reason;
    std::string open_dir = d.path + "/open";
    ASSERT_EQ(mkdir(open_dir.c_str(), 0700), 0);
    // A separate chmod, because the umask can strip bits from the mode given to mkdir but not from
    // this one.
    ASSERT_EQ(chmod(open_dir.c_str(), 0755), 0); // others may look in
    std::string link = d.path + "/link";
    // The link's target would be accepted on its own, so the refusal can only be due to the link.
    std::string good = d.path + "/good";
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
    std::string file = d.path + "/file";
    close(creat(file.c_str(), 0600));

    struct bad_case { std::string path; int err; const char *says; } cases[] = {
        {open_dir, EACCES, "mode 0755"},
        {link, EACCES, "symbolic link"},
        {file, ENOTDIR, file.c_str()},
        {d.path + "/missing/deeper", ENOENT, "cannot create"},
    };
    for (const auto &c : cases) {
        setenv("VSAN_RUNTIME_DIR", c.path.c_str(), 1);
        // Emptied for each case, so that the text of an earlier refusal cannot satisfy the search.
        reason.clear();
        EXPECT_EQ(resolve_runtime_dir(dir, reason), c.err) << c.path;
        EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
    }
    // Only root may give a directory away, so this part is left out for other users. The mode is
    // 0700, which leaves the owner as the only ground for refusal.
    if (geteuid() == 0) {
        // A directory of another user, even with a safe mode.
        std::string other = d.path + "/other";
        ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
        EXPECT_EQ(check_runtime_dir(other, reason), EACCES);
        EXPECT_NE(reason.find("owned by uid 65534"), std::string::npos) << reason;
    }
}

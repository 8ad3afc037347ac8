// The runtime directory shared with a group (--allow-group): a simulator
// of one uid, a client of another uid in the group, both checking the
// directory, and everything else still refused.  Needs root, to run as
// those uids; skipped otherwise.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_support.hpp"
#include "host/endpoint/runtime_dir.hpp"
#include "vsan.h"

namespace {

// Plain numbers do, since the kernel compares ids and asks for no account. The refusals expected
// below spell out 64010 and 64011, so they change together.
constexpr uid_t simulator_uid = 64010, member_uid = 64011, stranger_uid = 64012;
constexpr gid_t other_gid = 64099;

// Becomes uid (with gid uid) and the supplementary groups given.
bool become(uid_t uid, std::vector<gid_t> groups)
{
    // Groups and gid go first: once the uid is no longer root's, the process may not change them.
    // Real, effective and saved ids are all set, so there is no way back, and callers do this in a
    // child.
    return setgroups(groups.size(), groups.data()) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

class Group : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip leaves SetUp at once and the test body is not run; TearDown still is, and finds
        // pid 0.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to run as other uids";
        const group *g = getgrgid(65534);
        if (!g)
            GTEST_SKIP() << "no group of gid 65534 to share with";
        // Copied, as a later lookup may overwrite getgrgid's result. The option takes the name;
        // chown and setgroups take the gid.
        group_name = g->gr_name;
        shared = g->gr_gid;
        ASSERT_EQ(chmod(scratch.path().c_str(), 0711), 0); // the other uids pass through
        dir = scratch.file("run");
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        set_dir(simulator_uid, shared, 0750);
    }
    void TearDown() override
    {
        // Non-zero only while a started child is still to be reaped; kill with pid 0 would signal
        // the test's own process group.
        if (pid > 0) {
            kill(pid, SIGTERM);
            e2e::wait_child(pid);
        }
    }

    // chmod sets the exact mode whatever the umask. An ASSERT that fails here leaves this helper,
    // not the test that called it.
    void set_dir(uid_t owner, gid_t group, mode_t mode)
    {
        ASSERT_EQ(chown(dir.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(dir.c_str(), mode), 0);
    }

    // Starts vsan-simd as simulator_uid (in the shared group) on dir;
    // its ready line, or "" when it ended (its stderr is then in err()).
    std::string start_simulator(const std::vector<std::string> &options)
    {
        // The simulator inherits the write end across execv and knows it by the number in
        // --ready-fd.
        int ready[2];
        if (pipe(ready) != 0)
            return "";
        std::string err_file = scratch.file("stderr");
        std::vector<std::string> args{e2e::simd_binary(), "--runtime-dir", dir, "--ready-fd",
                                      std::to_string(ready[1])};
        args.insert(args.end(), options.begin(), options.end());
        pid = e2e::start_child([&] {
            close(ready[0]);
            // Opened before become, while still root: simulator_uid may not create files in
            // scratch, which is 0711. The open descriptor stays usable after the change.
            int e = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(e, 2);
            if (!become(simulator_uid, {shared}))
                return 3;
            std::vector<char *> argv;
            argv.reserve(args.size() + 1);
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            return 127;
        });
        // Without this the test's own copy of the write end would keep the loop below from seeing
        // the end of the pipe.
        close(ready[1]);
        std::string line;
        char buf[256];
        // Reads to the end of the pipe, so a line that arrives in pieces is put together; it ends
        // once the simulator has closed the descriptor or exited.
        for (ssize_t n; (n = read(ready[0], buf, sizeof buf)) > 0;)
            line.append(buf, static_cast<size_t>(n));
        close(ready[0]);
        // The child is reaped here and pid cleared, or TearDown would signal a process already
        // gone.
        if (line.empty()) {
            e2e::wait_child(pid);
            pid = 0;
        }
        return line;
    }
    std::string err() const { return e2e::read_file(scratch.file("stderr")); }

    // A create through libvsan, as uid in groups: its status.
    int create_as(uid_t uid, std::vector<gid_t> groups)
    {
        // 0 is a create that worked, 1 one that was refused, 3 a failed become, so a broken setup
        // cannot pass for a refusal.
        return e2e::in_child([&] {
            if (!become(uid, groups))
                return 3;
            setenv("VSAN_RUNTIME_DIR", dir.c_str(), 1);
            return vsan_create(VSAN_LIB_SESSION, 20, "shared", 0) == VSAN_OK ? 0 : 1;
        });
    }

    e2e::scratch_dir scratch;
    std::string dir, group_name;
    gid_t shared = 0;
    pid_t pid = 0;
};

TEST_F(Group, AMemberOfTheGroupIsServedAndAStrangerIsNot)
{
    ASSERT_EQ(start_simulator({"--allow-group", group_name}), "vsan-simd ready " + dir + "\n") << err();
    // Both ask for the same vsan and name, so the stranger goes first: a refusal leaves them free
    // for the member.
    EXPECT_EQ(create_as(stranger_uid, {}), 1);
    EXPECT_EQ(create_as(member_uid, {shared}), 0);
}

TEST_F(Group, TheSimulatorTakesAGroupDirectoryOnlyForItsGroup)
{
    // Group 0 stands for shared, whose gid is known only at run time.
    struct row {
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool allow;
        const char *refusal; // "" when it starts
    } rows[] = {
        {simulator_uid, 0, 0750, true, ""},  // group rwx and r-x both do
        {simulator_uid, 0, 0770, true, ""},
        {simulator_uid, 0, 0700, false, ""},
        {simulator_uid, 0, 0750, false, "gives group access (0700 expected; --allow-group shares"},
        {simulator_uid, other_gid, 0750, true, "access, not the --allow-group group"},
        {simulator_uid, 0, 0755, true, "mode 0755 gives group or others access"},
        {simulator_uid, 0, 0740, true, "gives the group no search access"},
        {member_uid, 0, 0750, true, "is owned by uid 64011, not by uid 64010"},
    };
    for (const row &r : rows) {
        set_dir(r.owner, r.group ? r.group : shared, r.mode);
        std::vector<std::string> options;
        if (r.allow)
            options = {"--allow-group", group_name};
        std::string ready = start_simulator(options);
        // The mode is printed in decimal: a failure for 0750 reads 488 (7 * 64 + 5 * 8).
        std::string what = std::to_string(r.mode) + (r.allow ? " with" : " without") + " --allow-group";
        if (*r.refusal == '\0') {
            EXPECT_EQ(ready, "vsan-simd ready " + dir + "\n") << what << ": " << err();
            // SIGTERM is to end it with status 0. Clearing pid keeps TearDown away; in the other
            // branch start_simulator has done so.
            kill(pid, SIGTERM);
            EXPECT_EQ(e2e::wait_child(pid), 0);
            pid = 0;
        } else {
            EXPECT_EQ(ready, "") << what;
            EXPECT_NE(err().find(r.refusal), std::string::npos) << what << ": " << err();
        }
    }
}

// The host library's check, as the client that is about to trust dir.
TEST_F(Group, AClientTrustsAnotherUsersDirectoryOnlyThroughItsGroup)
{
    // The directory belongs to simulator_uid in every row and no caller is that uid, so access
    // rests on the group and other bits. Group 0 again means shared.
    struct row {
        gid_t group;
        mode_t mode;
        uid_t caller;
        bool named; // the path came from VSAN_RUNTIME_DIR, not the /tmp fallback
        int expected;
        const char *says;
    } rows[] = {
        {0, 0750, member_uid, true, 0, ""},
        {0, 0770, member_uid, true, 0, ""},
        {0, 0750, stranger_uid, true, EACCES, "cannot open the runtime directory"},
        {0, 0755, member_uid, true, EACCES, "mode 0755 gives group or others access"},
        {other_gid, 0750, member_uid, true, EACCES, "cannot open the runtime directory"},
        {0, 0700, member_uid, true, EACCES, "cannot open the runtime directory"},
        {0, 0740, member_uid, true, EACCES, "is owned by uid 64010, not by uid 64011"}, // no search for the group
        {0, 0750, member_uid, false, EACCES, "taken only when VSAN_RUNTIME_DIR names it"},
    };
    for (const row &r : rows) {
        set_dir(simulator_uid, r.group ? r.group : shared, r.mode);
        std::string reason_file = scratch.file("reason");
        int rc = e2e::in_child([&] {
            if (!become(r.caller, r.caller == member_uid ? std::vector<gid_t>{shared} : std::vector<gid_t>{}))
                return 3;
            std::string reason;
            int e = vsan::host::check_runtime_dir(dir, reason, r.named);
            // 10 means the check passed where a refusal was expected, 11 that it gave some other
            // error than expected.
            if (e != r.expected)
                return 10 + (e == 0 ? 0 : 1);
            // An empty says is found in any string, so rows that expect success pass here. The
            // child can return just a number, so the text goes to stderr.
            if (reason.find(r.says) == std::string::npos) {
                (void)!write(2, reason.data(), reason.size());
                return 2;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << "mode " << std::oct << r.mode << " group " << std::dec << r.group << " caller "
                         << r.caller << (r.named ? " named" : " fallback");
    }
}

} // namespace

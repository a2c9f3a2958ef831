// The socket kald queue reaches the server by: only the server's user may use it.

#include "serve/queue_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "support/temp_dir.h"

namespace kald::serve {
namespace {

namespace fs = std::filesystem;

mode_t Mode(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 0;
}

TEST(QueueSocket, TheSocketIsTheUsersAloneAndOneServerListensThere) {
    testing::TempDir dir("kald-queue");
    const std::string path = dir / "kald/serve.socket";
    std::string why;
    const int fd = ListenForQueue(path, &why);
    ASSERT_GE(fd, 0) << why;
    EXPECT_EQ(Mode(dir / "kald"), 0700u);
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_EQ(ListenForQueue(path, &why), kAnotherServer);
    EXPECT_EQ(why, path + ": another kald serve answers there");

    // One that ended without taking its socket away leaves a name, not a server.
    close(fd);
    const int again = ListenForQueue(path, &why);
    EXPECT_GE(again, 0) << why;
    close(again);

    // A folder others may enter is no place for it.
    fs::permissions(dir / "kald", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    EXPECT_EQ(ListenForQueue(path, &why), -1);
    EXPECT_EQ(why, dir / "kald" + ": not a folder of this user's alone (mode 0700)");

    EXPECT_FALSE(AskServer(dir / "none.socket", "{}", &why));
    EXPECT_EQ(why.rfind("no kald serve answers at " + dir / "none.socket", 0), 0u) << why;
}

// Behind the folder's mode, the server looks at who connected.
TEST(QueueSocket, APeerOfAnotherUserIsToldApart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    testing::TempDir dir("kald-queue");
    fs::permissions(dir.path(), fs::perms::all);
    const std::string path = dir / "open.socket";
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    chmod(path.c_str(), 0666);
    ASSERT_EQ(listen(listener, 4), 0);

    for (const uid_t uid : {geteuid(), static_cast<uid_t>(65534)}) {
        SCOPED_TRACE(uid);
        const pid_t child = fork();
        if (child == 0) {
            if (setuid(uid) != 0) _exit(3);
            const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) _exit(4);
            char byte;
            (void)!read(fd, &byte, 1);  // until the server has looked
            _exit(0);
        }
        const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer, 0);
        EXPECT_EQ(PeerIsOwnUser(peer), uid == geteuid());
        close(peer);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    close(listener);
}

}  // namespace
}  // namespace kald::serve

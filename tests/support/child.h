#pragma once
// Runs a test's body in a forked child as root in a mount namespace of its own, or as nobody, so
// mounts and dropped identities end with the child. The child's expectations decide its exit status;
// a machine without namespaces or a nobody user skips the test.
#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tobrel::testing {

enum class As { RootInOwnMounts, Nobody };

// `before_dropping` runs in the child, still as root, just before it becomes nobody (to hand it files).
template <typename F, typename Prepare> void in_child(As as, F body, Prepare before_dropping) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (as == As::RootInOwnMounts) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                ::_exit(77);
        } else {
            before_dropping();
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(77);
        }
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace or no nobody here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

template <typename F> void in_child(As as, F body) {
    in_child(as, body, [] {});
}

} // namespace tobrel::testing

#include "recording/detachedappend.h"

#include <cerrno>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The save process runs on a stack of its own, calling the kernel directly: nothing that takes
// a lock another thread of this process may hold, nothing a sanitizer keeps per thread.
constexpr size_t kStackBytes = 64 * 1024;

struct Job
{
    int fd;
    off_t sizeBefore;
    const char *data;
    size_t size;
    const char *from; // nullptr: no rename
    const char *to;
    int folderFd;
    detachedappend::Outcome outcome;
};

__attribute__((no_sanitize("address", "undefined", "thread"))) int lastError(long result)
{
    return result < 0 ? errno : 0;
}

__attribute__((no_sanitize("address", "undefined", "thread"))) int save(void *arg)
{
    Job *job = static_cast<Job *>(arg);
    size_t done = 0;
    while (done < job->size) {
        const long n = syscall(SYS_write, job->fd, job->data + done, job->size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            job->outcome.appendError = n < 0 ? errno : ENOSPC;
            break;
        }
        done += size_t(n);
    }
    if (job->outcome.appendError == 0 && job->from)
        job->outcome.renameError =
            lastError(syscall(SYS_renameat, AT_FDCWD, job->from, AT_FDCWD, job->to));
    if (!job->outcome.ok()) {
        // Rows no info describes must not stay, nor part of a line.
        if (done > 0)
            syscall(SYS_ftruncate, job->fd, job->sizeBefore);
        return 0;
    }
    job->outcome.syncError = lastError(syscall(SYS_fdatasync, job->fd));
    if (job->folderFd >= 0 && job->outcome.syncError == 0)
        job->outcome.syncError = lastError(syscall(SYS_fsync, job->folderFd));
    return 0;
}

} // namespace

namespace detachedappend {

Outcome appendThenRename(int fd, qint64 sizeBefore, const QByteArray &bytes, const QByteArray &from,
                         const QByteArray &to, int folderFd)
{
    Job job{fd,
            off_t(sizeBefore),
            bytes.constData(),
            size_t(bytes.size()),
            from.isEmpty() ? nullptr : from.constData(),
            to.constData(),
            folderFd,
            Outcome()};

    // The save process must not run this program's signal handlers, nor end at a terminal's
    // Ctrl-C: it starts with every signal blocked (SIGKILL aside) and ends with them so.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const std::unique_ptr<char[]> stack(new char[kStackBytes]);
    // CLONE_VFORK: this thread goes on once the save process has ended. No exit signal: no
    // SIGCHLD handler of this program (QProcess's among them) hears of it.
    const pid_t pid =
        ::clone(save, stack.get() + kStackBytes, CLONE_VM | CLONE_FILES | CLONE_VFORK, &job);
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, __WALL) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid <= 0)
        save(&job);
    return job.outcome;
}

} // namespace detachedappend

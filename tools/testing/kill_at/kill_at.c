/*
 * Preloaded into a process under test (LD_PRELOAD) to cut it short at one
 * chosen file operation: with ORVALIS_KILL_AT="<call>:<n>" the process kills
 * itself with SIGKILL as it makes its n-th call of <call>, before the call
 * takes effect, as `strace -e inject=<call>:signal=KILL:when=<n>` does.
 * Calls: unlink, unlinkat, rmdir, rename, renameat, link, linkat. Without the
 * variable, or for other calls, every call goes straight through.
 * With ORVALIS_STOP_AT="<call>:<n>" the process stops itself (SIGSTOP) at
 * that call instead, and makes the call once it is continued (SIGCONT), so a
 * test can run something else at exactly that point. The stop is sent to the
 * calling thread itself, which takes it before it returns from the sending:
 * whichever thread makes the call, the call has not taken effect while the
 * process shows as stopped.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

struct plan {
    char call[32];
    long n;
    long calls_made;
};

static struct plan kill_plan = {"", -1, 0};
static struct plan stop_plan = {"", -1, 0};
static pthread_once_t plan_once = PTHREAD_ONCE_INIT;

static void read_one(const char* variable, struct plan* p) {
    const char* text = getenv(variable);
    if (text == NULL) return;
    const char* colon = strchr(text, ':');
    if (colon == NULL || (size_t)(colon - text) >= sizeof p->call) return;
    memcpy(p->call, text, (size_t)(colon - text));
    p->call[colon - text] = '\0';
    p->n = strtol(colon + 1, NULL, 10);
}

static void read_plan(void) {
    read_one("ORVALIS_KILL_AT", &kill_plan);
    read_one("ORVALIS_STOP_AT", &stop_plan);
}

static int due(struct plan* p, const char* call) {
    if (p->n <= 0 || strcmp(p->call, call) != 0) return 0;
    return __atomic_add_fetch(&p->calls_made, 1, __ATOMIC_SEQ_CST) == p->n;
}

static void before(const char* call) {
    pthread_once(&plan_once, read_plan);
    if (due(&stop_plan, call)) syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), SIGSTOP);
    if (due(&kill_plan, call)) {
        kill(getpid(), SIGKILL);
        for (;;) pause();
    }
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int unlink(const char* path) {
    before("unlink");
    return NEXT(unlink)(path);
}

int unlinkat(int dir_fd, const char* path, int flags) {
    before("unlinkat");
    return NEXT(unlinkat)(dir_fd, path, flags);
}

int rmdir(const char* path) {
    before("rmdir");
    return NEXT(rmdir)(path);
}

int rename(const char* from, const char* to) {
    before("rename");
    return NEXT(rename)(from, to);
}

int renameat(int from_fd, const char* from, int to_fd, const char* to) {
    before("renameat");
    return NEXT(renameat)(from_fd, from, to_fd, to);
}

int link(const char* from, const char* to) {
    before("link");
    return NEXT(link)(from, to);
}

int linkat(int from_fd, const char* from, int to_fd, const char* to, int flags) {
    before("linkat");
    return NEXT(linkat)(from_fd, from, to_fd, to, flags);
}

/*
 * Preloaded into a process under test (LD_PRELOAD) to cut it short at one
 * chosen file operation: with ORVALIS_KILL_AT="<call>:<n>" the process kills
 * itself with SIGKILL as it makes its n-th call of <call>, before the call
 * takes effect, as `strace -e inject=<call>:signal=KILL:when=<n>` does.
 * Calls: unlink, unlinkat, rmdir, rename, renameat, link, linkat. Without the
 * variable, or for other calls, every call goes straight through.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char planned_call[32];
static long planned_n = -1;
static long calls_made;
static pthread_once_t plan_once = PTHREAD_ONCE_INIT;

static void read_plan(void) {
    const char* plan = getenv("ORVALIS_KILL_AT");
    if (plan == NULL) return;
    const char* colon = strchr(plan, ':');
    if (colon == NULL || (size_t)(colon - plan) >= sizeof planned_call) return;
    memcpy(planned_call, plan, (size_t)(colon - plan));
    planned_call[colon - plan] = '\0';
    planned_n = strtol(colon + 1, NULL, 10);
}

static void before(const char* call) {
    pthread_once(&plan_once, read_plan);
    if (planned_n <= 0 || strcmp(planned_call, call) != 0) return;
    if (__atomic_add_fetch(&calls_made, 1, __ATOMIC_SEQ_CST) == planned_n) {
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

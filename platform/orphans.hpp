#pragma once
// The ended children of this process that no code of its own waits for.
//
// A subreaper (PR_SET_CHILD_SUBREAPER) is given the orphans of everything
// below it: a web process's sandbox whose parent ended first, a helper a game
// left behind. Nobody waits for those, so each would stay a zombie until the
// program ends.

#include <set>
#include <vector>

namespace orvalis::platform {

// Whether a live ChildProcess of this program holds `pid`: that object
// collects its status, and no sweep touches it.
bool is_held_child(int pid);

// Reaps ended children nobody waits for. A child a ChildProcess holds is
// never touched (a game's exit status stays with the code that waits for the
// game); any other ended child is reaped only when the previous sweep saw it
// ended already, so that code which waits for a child of its own by pid
// (GLib's child watch, a helper's waitpid) has collected it first.
class OrphanReaper {
public:
    // One pass: the pids it reaped.
    std::vector<int> sweep();

private:
    std::set<int> ended_before_;
};

// The pids of this process's children, from each thread's
// /proc/self/task/<tid>/children (a scan of /proc where those are missing).
std::vector<int> own_children();

}  // namespace orvalis::platform

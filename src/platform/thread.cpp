/*
 * Runs a routine on a std::thread whose control state lives in a State that both the owner and the
 * thread hold through shared_ptr. Resume starts the thread once; the thread publishes its kernel
 * id, applies any stored priority, runs the routine and marks State ended. Stop requests, priority
 * changes and the ended flag all pass through State's mutex, and Terminate waits on ended_cv
 * before choosing between join and detach.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>

namespace morvent {

// Kept alive by every holder of the shared_ptr, so a detached thread can still use it after the
// WorkerThread is gone.
struct WorkerThread::State {
    mutable std::mutex lock;
    std::condition_variable ended_cv;
    bool stop = false;     // guarded by lock
    bool started = false;  // guarded by lock
    bool ended = false;    // guarded by lock
    pid_t tid = 0;         // guarded by lock; the kernel id, set by the thread
    int priority = 0;      // guarded by lock
};

namespace {

void ApplyNice(pid_t tid, int priority) {
    // tid 0 means the thread has not published its id yet; the priority is then only stored, and
    // the thread applies it when it starts. A refused setpriority leaves the nice value as it was.
    if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceForPriority(priority));
}

}  // namespace

int NiceForPriority(int priority) {
    switch (priority) {
        case kPriorityIdle: return 19;
        case kPriorityLowest: return 10;
        case kPriorityBelowNormal: return 5;
        case kPriorityNormal: return 0;
        case kPriorityAboveNormal: return -5;
        case kPriorityHighest: return -10;
        case kPriorityTimeCritical: return -15;
        // Values off the scale map by sign: any other positive to -5, any other negative to 5.
        default: return priority > 0 ? -5 : (priority < 0 ? 5 : 0);
    }
}

bool WorkerThread::Token::KeepRunning() const {
    std::lock_guard g(m_state->lock);
    return !m_state->stop;
}

WorkerThread::WorkerThread(Routine routine)
    : m_state(std::make_shared<State>()), m_routine(std::move(routine)) {}

WorkerThread::~WorkerThread() { Join(); }

bool WorkerThread::Resume() {
    {
        std::lock_guard g(m_state->lock);
        if (m_state->started) return false;
        m_state->started = true;
    }
    // The lambda copies the State pointer and the routine, so the thread never touches this
    // object's members and can outlive it after Terminate.
    m_thread = std::thread([state = m_state, routine = m_routine] {
        int priority;
        {
            std::lock_guard g(state->lock);
            // Publishing tid and reading priority in one locked step means a SetPriority lands
            // either before (the thread applies it) or after (it sees tid and applies it itself).
            state->tid = static_cast<pid_t>(syscall(SYS_gettid));
            priority = state->priority;
        }
        // Priority 0 makes no call.
        if (priority != 0) ApplyNice(state->tid, priority);
        routine(Token(state));
        std::lock_guard g(state->lock);
        state->ended = true;
        state->ended_cv.notify_all();
    });
    return true;
}

bool WorkerThread::KeepRunning() const {
    std::lock_guard g(m_state->lock);
    return !m_state->stop;
}

void WorkerThread::RequestStop() {
    std::lock_guard g(m_state->lock);
    m_state->stop = true;
}

void WorkerThread::SetPriority(int priority) {
    std::lock_guard g(m_state->lock);
    if (priority == m_state->priority) return;
    m_state->priority = priority;
    ApplyNice(m_state->tid, priority);
}

int WorkerThread::Priority() const {
    std::lock_guard g(m_state->lock);
    return m_state->priority;
}

void WorkerThread::Join() {
    // The flag is set first so a routine polling KeepRunning can return; the destructor calls
    // this, so destroying a running worker blocks until then.
    RequestStop();
    if (m_thread.joinable()) m_thread.join();
}

void WorkerThread::Terminate() {
    RequestStop();
    if (!m_thread.joinable()) return;
    std::unique_lock g(m_state->lock);
    // ended is set under the lock only after the routine returns, so a true result means join will
    // not wait on the routine.
    if (m_state->ended_cv.wait_for(g, std::chrono::milliseconds(200), [&] { return m_state->ended; })) {
        g.unlock();
        m_thread.join();
    } else {
        g.unlock();
        // Detaching leaves m_thread unjoinable, so a later Join or the destructor only sets the
        // flag again.
        m_thread.detach();
    }
}

bool WorkerThread::IsRunning() const {
    std::lock_guard g(m_state->lock);
    // True from Resume on, even before the new thread has run.
    return m_state->started && !m_state->ended;
}

}  // namespace morvent

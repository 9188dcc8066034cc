#pragma once
// WorkerThread: a thread that is created suspended, started by Resume, asked
// to end through a stop flag that its routine polls, and joined.
//
// Threads: every method is called by the thread that owns the object; the
// routine itself only calls Token::KeepRunning.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace morvent {

// Priorities in the design's scale: -2 lowest ... 2 highest, 15 time critical,
// -15 idle. They map to nice values; without permission the change is ignored.
enum ThreadPriority : int {
    kPriorityIdle = -15,
    kPriorityLowest = -2,
    kPriorityBelowNormal = -1,
    kPriorityNormal = 0,
    kPriorityAboveNormal = 1,
    kPriorityHighest = 2,
    kPriorityTimeCritical = 15,
};

class WorkerThread {
    struct State;

public:
    // What the routine holds: it outlives the WorkerThread if the thread had
    // to be abandoned by Terminate.
    class Token {
    public:
        bool KeepRunning() const;

    private:
        friend class WorkerThread;
        explicit Token(std::shared_ptr<State> s) : m_state(std::move(s)) {}
        std::shared_ptr<State> m_state;
    };
    using Routine = std::function<void(const Token&)>;

    explicit WorkerThread(Routine routine);
    ~WorkerThread();  // joins
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts the thread; true the first time only (the suspend count was 1).
    bool Resume();
    // The negation of the stop flag.
    bool KeepRunning() const;
    // Sets the stop flag without waiting.
    void RequestStop();
    // Changes the system priority only when it differs from the current one.
    void SetPriority(int priority);
    int Priority() const;
    // Sets the stop flag and waits without limit for the routine to return.
    void Join();
    // Last resort for a routine stuck in a blocking call: sets the stop flag,
    // waits briefly, and abandons the thread if it still runs. Linux offers no
    // safe way to kill one thread of a process, so an abandoned routine runs
    // on until its call returns; it must only touch what its Token keeps alive.
    void Terminate();
    // True between Resume and the end of the routine.
    bool IsRunning() const;

private:
    std::shared_ptr<State> m_state;
    Routine m_routine;
    std::thread m_thread;  // owner thread only
};

// Maps a priority of the design's scale to a nice value.
int NiceForPriority(int priority);

}  // namespace morvent

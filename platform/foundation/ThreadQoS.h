#pragma once
// The quality of service of a thread's work, as the dispatch queues name it. A thread of
// utility or background quality never takes the CPU from the thread that woke it: woken while
// its CPU is busy, it waits until the CPU is free (or the next scheduling tick) instead of
// preempting. So a burst of hand-offs (the 64 requests a script sends in one turn) is taken
// whole by each thread down the line, with one switch each, instead of a switch per item and
// thread; on a CPU that is free the thread runs at once, as any other.

namespace fnd {

enum class QoS { UserInteractive, UserInitiated, Default, Utility, Background };

// Does work of this quality wait for a busy CPU rather than preempt?
constexpr bool yieldsOnWake(QoS qos) { return qos == QoS::Utility || qos == QoS::Background; }

// Gives the calling thread the scheduling of the quality; false when the system refuses it
// (the thread then goes on as it was).
bool setCurrentThreadQoS(QoS qos);

}  // namespace fnd

#include "foundation/ThreadQoS.h"

#include <sched.h>

namespace fnd {

bool setCurrentThreadQoS(QoS qos) {
    // SCHED_BATCH: the same share of the CPU and the same nice value as SCHED_OTHER, but no
    // preemption at wake-up. Either policy needs no privilege.
    const int policy = yieldsOnWake(qos) ? SCHED_BATCH : SCHED_OTHER;
    if (sched_getscheduler(0) == policy) return true;
    sched_param param{};
    return sched_setscheduler(0, policy, &param) == 0;
}

}  // namespace fnd

#include "platform/fine_timer.h"

namespace kr29 {

// Linux sleeps and polls to the microsecond already: nothing to raise.
void UseFineTimer() {}

}  // namespace kr29

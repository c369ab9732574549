#include "platform/running_mark.h"

namespace kr29 {

// The package manager replaces a running program's files safely here: no mark.
void MarkProgramRunning() {}

}  // namespace kr29

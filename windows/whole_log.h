// The whole log of purgatew in its order: the lines moved into the
// log_overflow store, oldest first, then the lines of the log list from the
// top. Save Log File and Print Log read it this way.
#pragma once

#include "base/memory.h"

// The lines in UTF-8, without line ends.
myvector<mystring> whole_log();

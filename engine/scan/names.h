// Names: compared as the system compares them, and written so that no
// name can break a report.
#pragma once

#include "base/memory.h"

// Case-insensitive comparison of whole names: ASCII case, and where names
// are folded with the system's mapping (Windows), that mapping's too.
int same_name(const char* a, const char* b);
// The extension of a name: from its last '.', or "" when it has none.
const char* name_extension(const char* name);

// A name may hold line breaks, other control characters or bytes that are
// not UTF-8; such text is written escaped so that it can neither split nor
// forge a line or a MIF field: \n \r \t for those controls, \xHH for any
// other control byte and for every byte that is not part of valid UTF-8,
// and (in_quotes) \" for a double quote. Where the backslash is not the
// separator, a backslash is doubled when the character after it would
// otherwise read as one of these escapes (x n r t " or a backslash, or an
// escaped byte); every other backslash stands for itself.
void append_shown(mystring* out, const char* text, int in_quotes = 0);
mystring shown_text(const char* text, int in_quotes = 0);
// shown_text of a + b (a directory prefix and a name).
mystring shown_path(const char* prefix, const char* name);

// Reading a database back, tolerantly: unlike the scanners' readers,
// nothing here ends the program or trusts a count or an offset, so a broken
// or hostile set of files is described, never followed past its end.
#pragma once

#include <string>
#include <vector>

#include "tools/dbwrite.h"

// Loads purgatex.cfg, main.ovl, verify.ovl and files0.ovl to files69.ovl
// from dir; a file that is not there stays not present. Returns "" or an
// error when dir cannot be used at all.
std::string db_load_image(const std::string& dir, db_image* out);

// Every inconsistency of the database, one line each; none when sound.
std::vector<std::string> db_check(const db_image& image);

// The games of the database as a list, as far as the files hold them:
// db_encode of the result gives the same files back for a database that
// purgadb built. An error only when there is no usable purgatex.cfg.
std::string db_decode(const db_image& image, db_list* out);

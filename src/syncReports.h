#pragma once

#include "sync.h"

// Hands every line the sync library reports for `device` to report(), so a
// program that routes its reports elsewhere routes the library's too. The
// library's notices (a file it could not read or save) become warnings and
// its errors errors, tagged "sync" where the library names itself; in the
// runner the default sink prints them where the library's own default would.
void reportSyncLines(sync_device* device);

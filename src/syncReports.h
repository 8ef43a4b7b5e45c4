#pragma once

#include "sync.h"

// Hands every line the sync library reports for `device` to report(), so a
// program that routes its reports elsewhere routes the library's too. The
// library's notices become notices and its errors errors, which the default
// sink prints where the library's own default would.
void reportSyncLines(sync_device* device);

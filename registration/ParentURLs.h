#pragma once
// The relay's parent, as the relay's own client names it, and the settings through which the relay's
// components reach it.

#include "formats/URL.h"

// The local client's parent setting (Relay / Control / Server1), the settings files re-parsed first so that a
// change of the client's file counts at once; empty when unset. Taken as written. (The setting read itself is
// http/client's ReadLocalClientParentURLText, which the parent requester uses too.)
URL ReadLocalClientParentURL();

// Writes the parent's base URL into the five parent settings (registration, posted results, gather mirror,
// upload host, download mirror) and hands it to the running upload manager. Each write is tried even when
// an earlier one fails. A change of parent is logged at "critical".
void UpdateParentURLs(const URL& parent);

// The upload manager, installed by the relay when one runs: replaces its parent host (the hook pauses the
// worker around the change). None by default.
using UploadParentHostHook = void (*)(const URL& parentHost);
UploadParentHostHook SetUploadParentHostHook(UploadParentHostHook hook);

// Whether a URL may become the relay's parent: "http" or "https" with a host, no user information and no
// fragment.
bool IsAcceptableParentURL(const URL& url);

// Once at start-up: when some of the parent settings of the roads upwards name a parent and others are empty,
// one "critical" line for each empty one, naming the setting, what it leaves undelivered and what to set. A
// relay with no parent setting at all (the top of a tree) hears nothing.
void LogParentRoadsLeftEmpty();

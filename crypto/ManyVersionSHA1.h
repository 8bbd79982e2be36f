#pragma once
// The SHA-1 fingerprint of a many-part version (core/ManyVersion.h): the digest of its text form
// (ManyVersionToText, "1,2" for [1, 2]), as 40 lower-case hexadecimal digits. The zero version gives the
// digest of the empty text. Needs OpenSSL started.

#include "core/ManyVersion.h"
#include "text/AutoUString.h"

AutoUString<UTF8> ManyVersionToSHA1(ConstManyVersionRef version);

/*
 * Gives each kind of failed URLInfo request an exception class of its own with a fixed message,
 * under one common base.
 */
#pragma once
// The failures of asking a URLInfo for a part the URL does not have.

#include "text/ExceptionPL.h"
#include "text/UStringRef.h"

// Catching this type covers all the errors declared below.
class InvalidURLInfoUse : public ExceptionPL {
public:
    using ExceptionPL::ExceptionPL;
};

// The generated constructor takes no arguments, so a throw site only names the type.
#define KIV_URLINFO_ERROR(Name, message)                          \
    class Name : public InvalidURLInfoUse {                       \
    public:                                                       \
        Name() : InvalidURLInfoUse(U8(message)) {}                \
    };

// InvalidPortNumber concerns a part that is present: Port() throws it when the bytes after the
// colon do not read as a number.
KIV_URLINFO_ERROR(NoSchemeError, "URLInfo: Attempt to use missing Scheme.")
KIV_URLINFO_ERROR(NoAuthorityError, "URLInfo: Attempt to use missing Authority.")
KIV_URLINFO_ERROR(NoUserInfoError, "URLInfo: Attempt to use missing UserInfo.")
KIV_URLINFO_ERROR(NoHostError, "URLInfo: Attempt to use missing Host.")
KIV_URLINFO_ERROR(NoPortError, "URLInfo: Attempt to use missing Port.")
KIV_URLINFO_ERROR(InvalidPortNumber, "URLInfo: Invalid port number.")
KIV_URLINFO_ERROR(NoPathError, "URLInfo: Attempt to use missing Path.")
KIV_URLINFO_ERROR(NoQueryError, "URLInfo: Attempt to use missing Query.")
KIV_URLINFO_ERROR(NoFragmentError, "URLInfo: Attempt to use missing Fragment.")

#undef KIV_URLINFO_ERROR

#pragma once
// Well-formed time texts with impossible values, and texts that lack a zone where one is needed.

#include "core/DebuggableException.h"

class InvalidTime : public DebuggableException {};
class NoSuchDate : public InvalidTime {};
class WrongDayOfWeek : public InvalidTime {};
class NoSuchTimeOfDay : public InvalidTime {};
class NoTimeZone : public InvalidTime {};

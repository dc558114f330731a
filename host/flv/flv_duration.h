// Reads an FLV file's duration from the onMetaData block of its first tag.
#pragma once

#include <exception>

#include "platform/win/files.h"

// The probe's failure; carries nothing, thrown by value.
class CTesvoPlayerException : public std::exception {};

// file: open for reading at position 0; the position moves, the handle stays open.
// Returns the duration in seconds, 0.0 when the file carries none up front, or
// throws CTesvoPlayerException for a file that is not a readable FLV.
double ProbeFlvDuration(HANDLE file);

// Reads an FLV file's duration from the onMetaData block of its first tag.
#pragma once

#include <exception>

#include "platform/win/files.h"

// The probe's failure; carries nothing, thrown by value.
class CTesvoPlayerException : public std::exception {};

// file: open for reading at position 0; the position moves, the handle stays open.
// Returns the duration in seconds: the metadata's; for metadata without one,
// the last tag's time stamp (found from the end of the file); 0.0 when the
// first tag is no metadata or the end leads to no whole tag. Throws
// CTesvoPlayerException for a file that is not a readable FLV.
double ProbeFlvDuration(HANDLE file);

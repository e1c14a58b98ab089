#pragma once
// Saving and loading a project file by path.
#include "project/projectFormat.h"

#include <QString>

// Writes the set-up to a temporary file beside path and renames it over path only once every
// byte is written and synced, so a failed save leaves an earlier file as it was. False when
// the file cannot be created or written (the caller reports it); an existing file we may not
// write is not replaced.
bool SaveProjectFile(const QString& path, const ProjectData& data);

// Reads the regular file at path into data as ReadProject does; CannotRead, data unchanged,
// when it cannot be opened or read whole or is no regular file (a pipe or a device could
// feed it without end). The header is checked before the rest is read (NotProject), and a
// project past kMaxProjectFileBytes is refused unread (TooLarge).
ProjectLoad LoadProjectFile(const QString& path, ProjectData& data);

// What a refused TooLarge file is told with.
QString TooLargeProjectText();

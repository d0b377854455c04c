// This file declares the one rule for the names the program makes inside its
// data folder (the lock, meters/, each meter's folder, each database): they
// are never followed when they are symbolic links, so that nothing the
// program writes lands outside the folder it was given. The data folder
// itself is a path the user or the service manager gives, and is followed
// (a service's state folder is reached through /var/lib/tr8420p, a link).
#pragma once

#include <QString>

namespace tr {

// Whether path is the program's own: each folder of it below dataFolder is a
// real folder (or not there yet), and path itself is not a symbolic link.
// For a path outside dataFolder only path itself is looked at. False with
// *err = ELOOP for a symbolic link, ENOTDIR for a name that is not a folder.
bool isOwnPath(const QString& path, const QString& dataFolder, int* err);

} // namespace tr

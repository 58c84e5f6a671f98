#pragma once

#include <QString>

// Removing folders whole or not at all: what cannot be removed is found before anything goes.
// Every text is empty when nothing stands in the way, else "Cannot delete <path>: <reason>".
// No function follows a link (a link is removed itself) or enters another file system.
namespace FolderRemoval {

QString cannotDelete(const QString& path, const QString& reason);
// Why the entries of the folder cannot be removed (the file system's words); empty when they
// can, or when the folder does not exist.
QString entriesStay(const QString& folder);
// The first entry at or below `folder` that its removal would leave, with the reason: a folder
// whose entries cannot go or that cannot be read, a file or folder marked immutable or
// append-only, one in a sticky folder that is not ours, or another file system mounted there.
// Whether the folder may leave its parent is the caller's to ask (entriesStay of the parent).
QString folderStays(const QString& folder);
// Removes the folder with everything in it; empty when it is gone, else the first entry that
// stays and why.
QString removeFolder(const QString& folder);
// Moves the folder in one step to a new hidden name beside it, so that it is either all still
// in place or all out of the way. Empty when it moved (`*aside` names where), else why not; the
// folder is then untouched.
QString moveAside(const QString& folder, QString* aside);

} // namespace FolderRemoval

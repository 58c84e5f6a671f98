#pragma once

#include <QString>

// Removing folders whole or not at all: what cannot be removed is found before anything goes.
// Every text is empty when nothing stands in the way, else "Cannot delete <path>: <reason>".
namespace FolderRemoval {

QString cannotDelete(const QString& path, const QString& reason);
// Why the entries of the folder cannot be removed (the file system's words); empty when they
// can, or when the folder does not exist.
QString entriesStay(const QString& folder);
// The first folder at or below `folder` whose entries cannot be removed, with the reason.
QString folderStays(const QString& folder);
// Removes the folder with everything in it; empty when it is gone, else the first entry that
// stays and why.
QString removeFolder(const QString& folder);

} // namespace FolderRemoval

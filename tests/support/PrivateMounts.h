#pragma once

#include <QString>

// Mounts a test makes to show the program a disk it cannot write (root only: permission bits
// do not stop root). They live in a mount namespace of the test's own, so they end with the
// process whatever happens and nobody else sees them. Each function gives an empty text when it
// worked, else why not (the test then skips).
namespace PrivateMounts {

// Call once before any thread starts (a namespace is per thread), from a static initialiser:
//   const QString g_mountProblem = PrivateMounts::enter();
QString enter();
// The folder becomes a read-only bind mount of itself.
QString readOnly(const QString& folder);
// An empty file system of `bytes` covers the folder: writes there soon find no space.
QString full(const QString& folder, qint64 bytes);
// The folder `source` shows (writable) at `folder` as well: the same file system, another mount.
QString bind(const QString& source, const QString& folder);
// Takes back the mount on the folder.
void release(const QString& folder);

} // namespace PrivateMounts

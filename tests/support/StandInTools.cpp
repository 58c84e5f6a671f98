/*
 * Writes small shell scripts into a folder and edits PATH so that child processes find those
 * scripts first, or find nothing else.
 */
#include "StandInTools.h"

#include <QFile>

namespace StandInTools {

bool write(const QString& folder, const QString& name, const QByteArray& body)
{
    QFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The shebang line is added in front and a newline at the end, so body needs neither.
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // The owner may read, write and run the script, the group may read and run it, and others get
    // nothing.
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                               | QFile::ReadGroup | QFile::ExeGroup);
}

void putFirstOnPath(const QString& folder)
{
    qputenv("PATH", QFile::encodeName(folder) + ':' + qgetenv("PATH"));
}

void useOnly(const QString& folder)
{
    qputenv("PATH", QFile::encodeName(folder));
}

} // namespace StandInTools

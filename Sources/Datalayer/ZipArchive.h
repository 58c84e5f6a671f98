#pragma once

#include <QDir>
#include <QString>

class QuaZip;

// Zip operations beside QuaZip's JlCompress that stage stored items for the cloud: folder
// entries carry a name prefix, and a file can be added to an archive that exists already.
// Every operation removes the archive it was working on when it fails.
class ZipArchive
{
public:
    // Creates `fileCompressed` anew from the folder `dir`; every entry name starts with
    // `relativePath` + "/". The data folder itself gets no entry.
    static bool compressDirRelative(QString fileCompressed, QString dir, bool recursive,
                                    QString relativePath);
    // Adds the folder `dir` to an archive open for writing, names relative to `origDir` and
    // prefixed by `relativePath` + "/"; sub-folders first, each followed by its contents,
    // then the files. The archive itself is never added.
    static bool compressSubDirRelative(QuaZip* zip, QString dir, QString origDir, bool recursive,
                                       QDir::Filters filters, QString relativePath);
    // Adds `file` under its bare file name to the existing archive `fileCompressed`.
    static bool addFile(QString fileCompressed, QString file);
};

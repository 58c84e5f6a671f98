#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

class QuaZip;

// Zip operations beside QuaZip's JlCompress that stage stored items for the cloud: folder
// entries carry a name prefix, and a file can be added to an archive that exists already.
// Every compressing operation removes the archive it was working on when it fails.
class ZipArchive
{
public:
    // Bounds of an extraction, against archives that unpack to more than the disk holds.
    struct Limits
    {
        int maxFiles = 100000;
        // Bytes written over all entries; below 0: the free space of the target's volume less
        // a reserve of kDiskReserve, or kUnknownSpaceBytes where the free space cannot be told
        // (a full disk then fails the write of the entry, which is not kept).
        qint64 maxBytes = -1;
    };
    static constexpr qint64 kDiskReserve = 64 * 1024 * 1024;
    static constexpr qint64 kUnknownSpaceBytes = Q_INT64_C(16) * 1024 * 1024 * 1024;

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
    // Extracts the archive below `dir` (created when missing) and returns the files written.
    // Entries that would land outside `dir` (absolute names, "..") and links are skipped, as
    // are entries that fail their check; each file is written whole or not at all, replacing
    // a file of the same name. A missing or broken archive writes nothing. Extraction stops at
    // the entry that would pass a limit; that entry is not written.
    static QStringList extractDirInside(QString fileCompressed, QString dir, const Limits& limits);
    static QStringList extractDirInside(QString fileCompressed, QString dir);
};

// Cloud staging of stored items: the metadata object, the staged file names and the staging
// of an item's file and data folder into the outgoing folder.
#include "Datalayer/Storable.h"

#include "Datalayer/CloudStaging.h"

#include "CorvenHelper.h"
#include "Datalayer/ZipArchive.h"
#include "Log/LoggingCategories.h"

#include <JlCompress.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QtDebug>

namespace {

// Formats the id as lowercase hexadecimal with no padding or prefix (255 becomes "ff"). The staged
// file names and the metadata's Id both use it, so they spell an item's id the same way.
QString hexId(quint64 id)
{
    return QString::number(id, 16);
}

} // namespace

QJsonObject Storable::generateJSON()
{
    // An item that was never saved has no change time; 0 keeps it older than any real copy.
    const QDateTime changed = getLastModification();
    const qint64 changeTime = changed.isValid() ? changed.toSecsSinceEpoch() : 0;
    QJsonObject json;
    // Every value goes in as a string: the Id in the same hexadecimal as the staged names, the
    // change time and the state in decimal.
    json.insert(QStringLiteral("Id"), hexId(getId()));
    json.insert(QStringLiteral("LocalChangeTime"), QString::number(changeTime));
    json.insert(QStringLiteral("Label"), displayName());
    json.insert(QStringLiteral("State"), QString::number(getStorableState()));
    return json;
}

QPair<QString, QString> Storable::getOutSyncFileNames()
{
    // The stem is the outgoing folder, then the category short name, then the hex id. For an id of
    // 0x1a2 and short name S, this gives "S1a2.json" and "S1a2.zip" in that folder.
    const QString stem = CorvenHelper::getCloudSyncOutDir() + StorageShortName() + hexId(getId());
    return qMakePair(stem + QStringLiteral(".json"), stem + QStringLiteral(".zip"));
}

QPair<QString, QString> Storable::getInSyncFileNames()
{
    // This is the same stem under the incoming folder, so an item finds its incoming pair under
    // the names it stages with.
    const QString stem = CorvenHelper::getCloudSyncInDir() + StorageShortName() + hexId(getId());
    return qMakePair(stem + QStringLiteral(".json"), stem + QStringLiteral(".zip"));
}

// Everything write() needs is read from the item here, once. The item file is named like its data
// folder plus "." and the ending, so the two sit side by side under the base path's category
// folder.
CloudStaging CloudStaging::of(Storable* item)
{
    CloudStaging staging;
    staging.names = item->getOutSyncFileNames();
    staging.name = item->generateFileName();
    const QString categoryFolder = Helper::getBasePath() + QLatin1Char('/') + item->StorageShortName()
                                   + QLatin1Char('/');
    staging.dataFolder = categoryFolder + staging.name;
    staging.itemFile = staging.dataFolder + QLatin1Char('.') + item->fileEnding();
    staging.itemText = item->entityName() + QLatin1Char(' ') + item->displayName();
    staging.json = QJsonDocument(item->generateJSON()).toJson(QJsonDocument::Indented);
    return staging;
}

bool Storable::stageForCloudSync()
{
    return CloudStaging::of(this).write();
}

void Storable::discardStaging(const QPair<QString, QString>& names)
{
    CloudStaging::discard(names);
}

void CloudStaging::discard(const QPair<QString, QString>& names)
{
    // The results are ignored: a file that is missing or cannot be removed leaves nothing more to
    // do here.
    QFile::remove(names.first);
    QFile::remove(names.second);
}

bool CloudStaging::write() const
{
    const CloudStaging& staging = *this;
    const QString metadataFile = staging.names.first;
    const QString archive = staging.names.second;

    if (cvData().isDebugEnabled())
        qCDebug(cvData).noquote() << " Staging for cloudsync, sourceDir = " + staging.dataFolder
                                         + " source file = " + staging.itemFile;

    // The metadata file marks a complete pair: the one of an earlier staging goes first, so
    // that an archive being rewritten is never paired with it.
    if (QFileInfo::exists(metadataFile) && !QFile::remove(metadataFile)) {
        qWarning().noquote() << "Couldn't remove earlier staging file: " + metadataFile;
        return false;
    }

    bool archived = false;
    // With a data folder, its contents go into the archive under the item's name, and the item
    // file is added after them. Without one, the archive holds only the item file. Either step
    // failing leaves no pair behind.
    if (QFileInfo(staging.dataFolder).isDir()) {
        archived = ZipArchive::compressDirRelative(archive, staging.dataFolder, true, staging.name)
                   && ZipArchive::addFile(archive, staging.itemFile);
    } else {
        archived = JlCompress::compressFile(archive, staging.itemFile);
    }
    if (!archived) {
        qWarning().noquote() << "Couldn't archive " + staging.itemText + " for cloudsync: " + archive;
        discard(staging.names);
        return false;
    }

    CorvenHelper::assureDirectoryExists(QFileInfo(metadataFile).absolutePath());
    // QSaveFile writes to a temporary file and renames it on commit(). The metadata file therefore
    // appears only once it is complete, after the archive is already in place.
    QSaveFile file(metadataFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "Couldn't open save file: " + metadataFile;
        discard(staging.names);
        return false;
    }
    // A short write is treated like a failed commit: both staged files are removed, so no archive
    // waits without its marker.
    if (file.write(staging.json) != staging.json.size() || !file.commit()) {
        qWarning().noquote() << "Couldn't write save file: " + metadataFile;
        discard(staging.names);
        return false;
    }
    return true;
}

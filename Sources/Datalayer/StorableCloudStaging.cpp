// Cloud staging of stored items: the metadata object, the staged file names and the staging
// of an item's file and data folder into the outgoing folder.
#include "Datalayer/Storable.h"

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
    json.insert(QStringLiteral("Id"), hexId(getId()));
    json.insert(QStringLiteral("LocalChangeTime"), QString::number(changeTime));
    json.insert(QStringLiteral("Label"), displayName());
    json.insert(QStringLiteral("State"), QString::number(getStorableState()));
    return json;
}

QPair<QString, QString> Storable::getOutSyncFileNames()
{
    const QString stem = CorvenHelper::getCloudSyncOutDir() + StorageShortName() + hexId(getId());
    return qMakePair(stem + QStringLiteral(".json"), stem + QStringLiteral(".zip"));
}

QPair<QString, QString> Storable::getInSyncFileNames()
{
    const QString stem = CorvenHelper::getCloudSyncInDir() + StorageShortName() + hexId(getId());
    return qMakePair(stem + QStringLiteral(".json"), stem + QStringLiteral(".zip"));
}

void Storable::discardStaging(const QPair<QString, QString>& names)
{
    QFile::remove(names.first);
    QFile::remove(names.second);
}

bool Storable::stageForCloudSync()
{
    const QPair<QString, QString> names = getOutSyncFileNames();
    const QString metadataFile = names.first;
    const QString archive = names.second;
    const QString name = generateFileName();
    const QString categoryFolder = Helper::getBasePath() + QLatin1Char('/') + StorageShortName()
                                   + QLatin1Char('/');
    const QString dataFolder = categoryFolder + name;
    const QString itemFile = dataFolder + QLatin1Char('.') + fileEnding();

    if (cvData().isDebugEnabled())
        qCDebug(cvData).noquote() << " Staging for cloudsync, sourceDir = " + dataFolder
                                         + " source file = " + itemFile;

    // The metadata file marks a complete pair: the one of an earlier staging goes first, so
    // that an archive being rewritten is never paired with it.
    if (QFileInfo::exists(metadataFile) && !QFile::remove(metadataFile)) {
        qWarning().noquote() << "Couldn't remove earlier staging file: " + metadataFile;
        return false;
    }

    bool archived = false;
    if (QFileInfo(dataFolder).isDir()) {
        archived = ZipArchive::compressDirRelative(archive, dataFolder, true, name)
                   && ZipArchive::addFile(archive, itemFile);
    } else {
        archived = JlCompress::compressFile(archive, itemFile);
    }
    if (!archived) {
        qWarning().noquote() << "Couldn't archive " + entityName() + " " + displayName()
                                    + " for cloudsync: " + archive;
        discardStaging(names);
        return false;
    }

    CorvenHelper::assureDirectoryExists(QFileInfo(metadataFile).absolutePath());
    QSaveFile file(metadataFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning().noquote() << "Couldn't open save file: " + metadataFile;
        discardStaging(names);
        return false;
    }
    const QByteArray json = QJsonDocument(generateJSON()).toJson(QJsonDocument::Indented);
    if (file.write(json) != json.size() || !file.commit()) {
        qWarning().noquote() << "Couldn't write save file: " + metadataFile;
        discardStaging(names);
        return false;
    }
    return true;
}

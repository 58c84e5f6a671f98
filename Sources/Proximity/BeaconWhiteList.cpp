/*
 * Keeps a list of tag address texts in a JSON file, stored as an array of objects with a
 * "MacAddress" field. The constructor loads the file. addEntry and removeEntry change the list in
 * memory and then rewrite the whole file through save.
 */
#include "BeaconWhiteList.h"

#include "CorvenHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtDebug>

namespace {
const QString kMacAddress = QStringLiteral("MacAddress");
}

BeaconWhiteList::BeaconWhiteList(QObject* parent)
    : QObject(parent)
    , FileName(CorvenHelper::getBeaconWhiteListFile())
{
    load();
}

void BeaconWhiteList::load()
{
    // Cleared first, so an unreadable or malformed file leaves an empty list rather than old
    // entries.
    MacWhiteList.clear();
    QFile storageFile(FileName);
    if (!storageFile.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to open " << FileName << " for reading.";
        return;
    }
    const QByteArray content = storageFile.readAll();
    storageFile.close();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    // A valid document that is not an array, such as an object, is rejected too; the error then
    // reports no parse error.
    if (!document.isArray()) {
        qWarning() << "Beacon white list " << FileName << " is not a JSON array: " << error.errorString();
        return;
    }
    const QJsonArray entries = document.array();
    for (const QJsonValue& entry : entries) {
        // A non-object entry reads as an empty object here and is skipped like one without the
        // field.
        const QJsonValue address = entry.toObject().value(kMacAddress);
        if (address.isString())
            MacWhiteList.append(address.toString());
        else
            qWarning() << "Beacon white list " << FileName << ": skipped an entry without a text \"MacAddress\"";
    }
}

bool BeaconWhiteList::save()
{
    QJsonArray entries;
    for (const QString& address : qAsConst(MacWhiteList))
        entries.append(QJsonObject { { kMacAddress, address } });
    // The folder must exist before QSaveFile can create its temporary file beside the target.
    CorvenHelper::assureDirectoryExists(QFileInfo(FileName).absolutePath());
    // Written whole or not at all: a failed write leaves the previous list on disk.
    QSaveFile storageFile(FileName);
    if (!storageFile.open(QIODevice::WriteOnly)) {
        qDebug() << "Failed to open " << FileName << " for writing.";
        return false;
    }
    // A failed write puts the save file in an error state, so commit below fails and the old file
    // stays.
    storageFile.write(QJsonDocument(entries).toJson(QJsonDocument::Indented));
    if (!storageFile.commit()) {
        qWarning() << "Failed to write " << FileName << ": " << storageFile.errorString();
        return false;
    }
    return true;
}

void BeaconWhiteList::addEntry(QString EntryToAdd)
{
    // Case-sensitive: "AA:BB" and "aa:bb" are kept as two entries. The file is rewritten even when
    // the address was already present.
    if (!MacWhiteList.contains(EntryToAdd, Qt::CaseSensitive))
        MacWhiteList.append(EntryToAdd);
    save();
}

void BeaconWhiteList::removeEntry(QString EntryToRemove)
{
    // Drops the first match only; addEntry adds no duplicates, but a loaded file may hold them.
    MacWhiteList.removeOne(EntryToRemove);
    save();
}

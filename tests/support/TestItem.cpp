/*
 * A Storable kind used by the tests of the persistence base. saveToStream() counts saves and can
 * stop halfway on request. tryLoadFromStream() hands parsing to readStoredRecord with callbacks
 * that create, read, take over and announce an item.
 */
#include "TestItem.h"

#include "CorvenHelper.h"
#include "Helper.h"

TestItem::TestItem(QObject* parent) : Storable(parent) {}

TestItem::~TestItem()
{
    // The item owns its columns and deletes them.
    qDeleteAll(columns);
}

QString TestItem::storagePath()
{
    return folder.isEmpty() ? CorvenHelper::getBasePath() + QStringLiteral("TestItems/") : folder;
}

void TestItem::saveToStream(QDataStream& stream)
{
    ++saves;
    modificationSeenBySave = getLastModification();
    stream << qint64(Helper::SerializationVersion()) << getId() << label << AttributeMap << note;
    // With failWrite set, the header fields are already written but the columns never are, and the
    // stream reports a failed write.
    if (failWrite) {
        stream.setStatus(QDataStream::WriteFailed);
        return;
    }
    stream << columns;
}

bool TestItem::tryLoadFromStream(QDataStream& stream, bool replaceOwnValues, Storable** created)
{
    return readStoredRecord<TestItem>(
        stream, replaceOwnValues, created, [] { return new TestItem; },
        [](TestItem& item, QDataStream& in) { item.readRecord(in); },
        [this](TestItem& from) { takeOver(from); },
        [this](TestItem* item) { emit loadedTestItemFromDisk(item); });
}

void TestItem::readRecord(QDataStream& stream)
{
    qint64 version = 0;
    if (!RecordStream::readVersion(stream, version))
        return;
    stream >> StorableId >> label;
    if (!RecordStream::readVariantMap(stream, AttributeMap))
        return;
    // Records older than kFirstVersionWithNote hold no note, so none is read.
    if (version >= kFirstVersionWithNote)
        stream >> note;
    // In MetaDataOnly mode reading stops before the columns.
    if (loadMode == MetaDataOnly)
        return;
    stream >> columns;
}

void TestItem::takeOver(TestItem& from)
{
    StorableId = from.StorableId;
    label = from.label;
    AttributeMap = from.AttributeMap;
    note = from.note;
    // Columns are moved, not shared: this item's own are freed, and `from` is cleared so its
    // destructor does not delete the pointers taken over.
    qDeleteAll(columns);
    columns = from.columns;
    from.columns.clear();
}

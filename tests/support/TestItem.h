#pragma once

#include "Datalayer/Storable.h"
#include "Datalayer/VectorIndex.h"

#include <QDateTime>
#include <QList>
#include <QString>

// A stored kind made for the tests of the persistence base. Its record:
// version (qint64), id (quint64), label (QString), attributes (QVariantMap),
// note (QString, versions above 20170409), and in mode AllData the vector columns
// (quint32 count + records). tests/Datalayer/golden/generate.py writes the same layout.
class TestItem : public Storable
{
    Q_OBJECT
public:
    static constexpr qint64 kFirstVersionWithNote = 20170410;

    explicit TestItem(QObject* parent = nullptr);
    ~TestItem() override;

    void setId(quint64 id) { StorableId = id; }
    bool loadedMetaFlag() const { return loadedMeta; }
    bool loadedAllDataFlag() const { return loadedAllData; }
    bool lazySave() const { return useLazySave; }
    void setLazySave(bool lazy) { useLazySave = lazy; }
    QThread* recordedMainThread() const { return mainThread; }

    QString displayName() override { return label; }
    QString generateFileName() override { return QString::number(getId(), 16); }
    quint8 getStorableState() override { return state; }
    QString storagePath() override;
    QString entityName() override { return QStringLiteral("TestItem"); }
    QString fileEnding() override { return ending; }
    QString StorageShortName() override { return shortName; }
    bool tryLoadFromStream(QDataStream& loadStream, bool replaceOwnValues,
                           Storable** createdStorable) override;
    void saveToStream(QDataStream& saveStream) override;

    // Record fields.
    QString label;
    QString note;
    QList<VectorIndex*> columns;

    // Fixture switches.
    QString folder;                  // empty: base path + "TestItems/"
    QString ending = QStringLiteral("tsx");
    QString shortName;
    quint8 state = 0;
    bool failWrite = false;          // the stream reports a failed write halfway
    QDateTime modificationSeenBySave; // getLastModification() while the record was written
    int saves = 0;

signals:
    void loadedTestItemFromDisk(TestItem* item);

private:
    void readRecord(QDataStream& stream);
    void takeOver(TestItem& from);
};

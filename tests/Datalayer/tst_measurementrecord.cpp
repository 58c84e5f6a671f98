#include "CorvenHelper.h"
#include "Datalayer/Measurement.h"
#include "TestFiles.h"
#include "TrackTesting.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <memory>

using namespace TrackTesting;

namespace {

constexpr quint64 kGoldenId = 0x1F2E3D4C5B6A;

// Every field of a measurement record of the current layout, as Qt's own stream reads it.
struct StoredFields
{
    qint64 version = 0;
    quint64 id = 0;
    QMap<quint64, quint32> start, stop, lastUpload;
    QString app, setup, label, user;
    QDateTime startTime, stopTime, modified;
    qint16 rate = 0;
    QVariantMap attributes;
    QSet<quint64> devices, uploaded, kits;
    QStringList bt;
    qint32 type = 0;
    QList<QPair<QByteArray, qint32>> videos;
    qint8 status = 0;
    bool complete = false;
};

StoredFields parse(const QByteArray& bytes)
{
    StoredFields f;
    QDataStream in(bytes);
    in >> f.version >> f.id >> f.start >> f.stop >> f.app >> f.setup >> f.label >> f.user >> f.startTime
        >> f.stopTime >> f.rate >> f.lastUpload >> f.attributes >> f.devices >> f.uploaded >> f.kits >> f.bt
        >> f.type;
    qint32 videos = 0;
    in >> videos;
    for (qint32 i = 0; i < videos && in.status() == QDataStream::Ok; ++i) {
        qint64 version = 0;
        quint64 id = 0;
        QByteArray url;
        qint32 offset = 0;
        in >> version >> id >> url >> offset;
        f.videos.append({url, offset});
    }
    in >> f.modified >> f.status;
    f.complete = in.status() == QDataStream::Ok && in.atEnd();
    return f;
}

QByteArray written(Measurement& measurement)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    measurement.saveToStream(out);
    return bytes;
}

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

// The measurement record: every version gate of its reader, the current layout byte for byte,
// damaged files, what saves it, and its video mappings.
class tst_MeasurementRecord : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void goldenRecord_data();
    void goldenRecord();
    void currentRecordWrittenByteExact();
    void setsOfSeveralElements();
    void damagedRecord_data();
    void damagedRecord();

    void newAndCopiedMeasurement();
    void settersSaveOnlyOnChange_data();
    void settersSaveOnlyOnChange();
    void videoMappingsKeepTheirOrder();
    void videoMappingEdits();
    void eraseRemovesFileAndDataFolder();

private:
    static QString fileOf(quint64 id)
    {
        return CorvenHelper::getDataPath() + QString::number(id, 16) + QStringLiteral(".tsm");
    }

    QTemporaryDir tmp;
};

void tst_MeasurementRecord::initTestCase()
{
    QVERIFY(tmp.isValid());
}

void tst_MeasurementRecord::init()
{
    beginSession(tmp.path(), QString::fromLatin1(QTest::currentTestFunction()));
}

void tst_MeasurementRecord::goldenRecord_data()
{
    QTest::addColumn<quint64>("version");
    // The fields after the unconditional ones that a file of this version holds.
    QTest::addColumn<QString>("fields");
    const QString all = QStringLiteral("label stop attributes devices uploaded kits bt type videos modified status");
    QTest::newRow("20140409: ten fields") << Q_UINT64_C(20140409) << QString();
    QTest::newRow("20140410") << Q_UINT64_C(20140410) << "label attributes";
    QTest::newRow("20160623") << Q_UINT64_C(20160623) << "label attributes";
    QTest::newRow("20160624") << Q_UINT64_C(20160624) << "label attributes devices";
    QTest::newRow("20160705: ends after the devices") << Q_UINT64_C(20160705) << "label attributes devices";
    QTest::newRow("20160706: no stop time") << Q_UINT64_C(20160706) << "label attributes devices bt";
    QTest::newRow("20160707") << Q_UINT64_C(20160707) << "label stop attributes devices bt";
    QTest::newRow("20161103") << Q_UINT64_C(20161103) << "label stop attributes devices bt";
    QTest::newRow("20161104") << Q_UINT64_C(20161104) << "label stop attributes devices bt type";
    QTest::newRow("20170200") << Q_UINT64_C(20170200) << "label stop attributes devices bt type";
    QTest::newRow("20170201: kits, no uploaded set") << Q_UINT64_C(20170201) << "label stop attributes devices kits bt type";
    QTest::newRow("20170705") << Q_UINT64_C(20170705) << "label stop attributes devices kits bt type";
    QTest::newRow("20170706") << Q_UINT64_C(20170706) << "label stop attributes devices uploaded kits bt type";
    QTest::newRow("20170825: ends after the type") << Q_UINT64_C(20170825) << "label stop attributes devices uploaded kits bt type";
    QTest::newRow("20170826") << Q_UINT64_C(20170826) << "label stop attributes devices uploaded kits bt type videos";
    QTest::newRow("20171219: no modification time") << Q_UINT64_C(20171219) << "label stop attributes devices uploaded kits bt type videos";
    QTest::newRow("20171220") << Q_UINT64_C(20171220) << "label stop attributes devices uploaded kits bt type videos modified";
    QTest::newRow("20180605: no status") << Q_UINT64_C(20180605) << "label stop attributes devices uploaded kits bt type videos modified";
    QTest::newRow("20180606") << Q_UINT64_C(20180606) << all;
    QTest::newRow("20190107") << Q_UINT64_C(20190107) << all;
}

void tst_MeasurementRecord::goldenRecord()
{
    QFETCH(quint64, version);
    QFETCH(QString, fields);
    const QStringList present = fields.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto has = [&present](const char* field) { return present.contains(QLatin1String(field)); };

    Measurement measurement;
    QSignalSpy loaded(&measurement, &Measurement::loadedMeasurementFromDisk);
    QVERIFY(measurement.loadManualFromDisk(golden(QStringLiteral("measurement/measurement_%1.tsm").arg(version))));
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(measurement.getSerializationVersion(), version);

    // What the measurement shows.
    QCOMPARE(measurement.getMeasurementID(), kGoldenId);
    QCOMPARE(measurement.getAppName(), QStringLiteral("Corven VESKA"));
    QCOMPARE(measurement.getSetupName(), QStringLiteral("Hüfte + Rucksack"));
    QCOMPARE(measurement.getUserName(), QStringLiteral("Jürgen"));
    QCOMPARE(measurement.getStartTime(), utc(2019, 1, 7, 10, 0, 0));
    QCOMPARE(measurement.getLabel(), has("label") ? QStringLiteral("Lauf 3 – Test") : QStringLiteral("-"));
    QCOMPARE(measurement.getStopTime(), has("stop") ? utc(2019, 1, 7, 12, 30, 15, 500) : QDateTime());
    QCOMPARE(measurement.getMeasurementType(), has("type") ? 1 : 0);
    QCOMPARE(measurement.getStorableState(), quint8(has("status") ? 2 : 0));
    QCOMPARE(measurement.getLastModification(), has("modified") ? utc(2019, 1, 8, 8, 0, 0) : QDateTime());
    QCOMPARE(measurement.getAttribute(QStringLiteral("1")).toString(), has("attributes") ? QStringLiteral("Sprint") : QString());
    QCOMPARE(measurement.getActivePlottersQml(QStringLiteral("abc")).value(QStringLiteral("line")).toBool(),
             has("attributes"));
    const QList<QObject*> videos = measurement.getVideoMappings().value<QList<QObject*>>();
    QCOMPARE(videos.size(), has("videos") ? 2 : 0);

    // Every field as the current writer stores it again: the values read, the rest empty.
    const StoredFields f = parse(written(measurement));
    QVERIFY(f.complete);
    QCOMPARE(f.version, qint64(20190107));
    QCOMPARE(f.id, kGoldenId);
    QCOMPARE(f.start, (QMap<quint64, quint32>{{0xabc, 0x01000A05}, {0xdef, 0x00000100}}));
    QCOMPARE(f.stop, (QMap<quint64, quint32>{{0xabc, 0x0100FF3F}}));
    QCOMPARE(f.lastUpload, (QMap<quint64, quint32>{{0xabc, 0x0100FF3F}, {0xdef, 0x00000140}}));
    QCOMPARE(f.label, has("label") ? QStringLiteral("Lauf 3 – Test") : QString());
    QCOMPARE(quint16(f.rate), quint16(40000));
    QCOMPARE(f.attributes.size(), has("attributes") ? 3 : 0);
    QCOMPARE(f.devices, has("devices") ? QSet<quint64>{0xabc} : QSet<quint64>());
    QCOMPARE(f.uploaded, has("uploaded") ? QSet<quint64>{0xabc} : QSet<quint64>());
    QCOMPARE(f.kits, has("kits") ? QSet<quint64>{0x77} : QSet<quint64>());
    QCOMPARE(f.bt, has("bt") ? (QStringList{"A1:B2:C3:D4:E5:F6", "Polar H7"}) : QStringList());
    QCOMPARE(f.type, has("type") ? 1 : 0);
    QCOMPARE(f.videos.size(), has("videos") ? 2 : 0);
    QCOMPARE(f.status, qint8(has("status") ? 2 : 0));
    // Reading never writes.
    QVERIFY(!QFile::exists(fileOf(kGoldenId)));
}

void tst_MeasurementRecord::currentRecordWrittenByteExact()
{
    const QString file = golden(QStringLiteral("measurement/measurement_20190107.tsm"));
    Measurement measurement;
    QVERIFY(measurement.loadManualFromDisk(file));
    QCOMPARE(written(measurement), readFile(file));
}

void tst_MeasurementRecord::setsOfSeveralElements()
{
    Measurement measurement;
    QVERIFY(measurement.loadManualFromDisk(golden(QStringLiteral("measurement/measurement_sets_20190107.tsm"))));
    const StoredFields f = parse(written(measurement));
    QCOMPARE(f.devices, (QSet<quint64>{0xabc, 0xdef, 0x123}));
    QCOMPARE(f.uploaded, (QSet<quint64>{0xabc, 0xdef}));
    QCOMPARE(f.kits, (QSet<quint64>{0x77, 0x78}));
}

void tst_MeasurementRecord::damagedRecord_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(golden(QStringLiteral("measurement/damaged"))).entryList(QDir::Files);
    QVERIFY(files.size() > 40);
    for (const QString& file : files)
        QTest::newRow(qPrintable(file)) << file;
}

void tst_MeasurementRecord::damagedRecord()
{
    QFETCH(QString, file);
    // Read into itself: nothing changes.
    Measurement measurement(nullptr, kGoldenId);
    measurement.setLabel(QStringLiteral("kept"));
    const QString path = measurement.getAbsoluteFileName();
    install(QStringLiteral("measurement/damaged/") + file, path);
    QSignalSpy loaded(&measurement, &Measurement::loadedMeasurementFromDisk);
    QVERIFY(!measurement.loadManualFromDisk(path));
    QCOMPARE(loaded.count(), 0);
    QCOMPARE(measurement.getLabel(), QStringLiteral("kept"));
    QCOMPARE(measurement.getVideoMappings().value<QList<QObject*>>().size(), 0);

    // A folder scan passes over it and reads the good file beside it.
    install(QStringLiteral("measurement/measurement_20190107.tsm"), CorvenHelper::getDataPath() + QStringLiteral("5e.tsm"));
    Measurement scanner;
    QSignalSpy found(&scanner, &Measurement::loadedMeasurementFromDisk);
    scanner.scanForFilesAndLoad();
    QCOMPARE(found.count(), 1);
    std::unique_ptr<Measurement> read(found.at(0).at(0).value<Measurement*>());
    QCOMPARE(read->getMeasurementID(), kGoldenId);
    QCOMPARE(read->getLabel(), QStringLiteral("Lauf 3 – Test"));
}

void tst_MeasurementRecord::newAndCopiedMeasurement()
{
    Measurement measurement(nullptr, 0xabc123);
    QCOMPARE(measurement.getUserName(), QStringLiteral("Default"));
    QCOMPARE(measurement.getLabel(), QStringLiteral("-"));
    QCOMPARE(measurement.displayName(), QString());
    QCOMPARE(measurement.getMeasurementIDString(), QStringLiteral("abc123"));
    QCOMPARE(measurement.generateFileName(), QStringLiteral("abc123"));
    QCOMPARE(measurement.getStorableState(), quint8(Measurement::MEASUREMENT_PENDING));
    QCOMPARE(measurement.getSerializationVersion(), quint64(20190107));
    QCOMPARE(measurement.getAbsoluteFileName(), CorvenHelper::getDataPath() + QStringLiteral("/abc123.tsm"));

    Measurement original;
    QVERIFY(original.loadManualFromDisk(golden(QStringLiteral("measurement/measurement_20190107.tsm"))));
    const Measurement copy(original);
    QCOMPARE(copy.getMeasurementID(), kGoldenId);
    QCOMPARE(copy.getLabel(), original.getLabel());
    QCOMPARE(copy.getStopTime(), original.getStopTime());
    QCOMPARE(copy.getMeasurementType(), 1);
    QCOMPARE(copy.getAttributeMap(), original.getAttributeMap());
    QCOMPARE(const_cast<Measurement&>(copy).getVideoMappings().value<QList<QObject*>>().size(), 0);
    QCOMPARE(const_cast<Measurement&>(copy).getStorableState(), quint8(0));
    QCOMPARE(QVariant::fromValue(copy).value<Measurement>().getLabel(), original.getLabel());
}

void tst_MeasurementRecord::settersSaveOnlyOnChange_data()
{
    QTest::addColumn<QString>("setter");
    QTest::addColumn<bool>("savesUnchanged");
    QTest::newRow("label") << "label" << false;
    QTest::newRow("start time") << "start" << false;
    QTest::newRow("stop time") << "stop" << false;
    QTest::newRow("sampling rate") << "rate" << false;
    QTest::newRow("type") << "type" << false;
    QTest::newRow("attribute: always") << "attribute" << true;
}

void tst_MeasurementRecord::settersSaveOnlyOnChange()
{
    QFETCH(QString, setter);
    QFETCH(bool, savesUnchanged);
    Measurement measurement(nullptr, 0x5e);
    QSignalSpy label(&measurement, &Measurement::labelChanged);
    QSignalSpy start(&measurement, &Measurement::startTimeChanged);
    QSignalSpy stop(&measurement, &Measurement::stopTimeChanged);
    QSignalSpy rate(&measurement, &Measurement::samplingRateChanged);
    const std::map<QString, std::function<void()>> setters = {
        {"label", [&] { measurement.setLabel(QStringLiteral("Lauf")); }},
        {"start", [&] { measurement.setStartTime(utc(2019, 1, 7, 10, 0, 0)); }},
        {"stop", [&] { measurement.setStopTime(utc(2019, 1, 7, 11, 0, 0)); }},
        {"rate", [&] { measurement.setSamplingRate(100); }},
        {"type", [&] { measurement.setMeasurementType(3); }},
        {"attribute", [&] { measurement.setAttribute(QStringLiteral("0"), 7); }},
    };
    const auto set = setters.at(setter);
    set();
    QVERIFY(QFile::exists(fileOf(0x5e)));
    QCOMPARE(label.count() + start.count() + stop.count() + rate.count(),
             setter == QLatin1String("type") || setter == QLatin1String("attribute") ? 0 : 1);
    QVERIFY(QFile::remove(fileOf(0x5e)));
    set();
    QCOMPARE(QFile::exists(fileOf(0x5e)), savesUnchanged);
    QCOMPARE(label.count() + start.count() + stop.count() + rate.count(),
             setter == QLatin1String("type") || setter == QLatin1String("attribute") ? 0 : 1);

    Measurement reread;
    measurement.setLabel(QStringLiteral("to be sure"));
    QVERIFY(reread.loadManualFromDisk(fileOf(0x5e)));
    QCOMPARE(reread.getStartTime(), measurement.getStartTime());
    QCOMPARE(reread.getStopTime(), measurement.getStopTime());
    QCOMPARE(reread.getMeasurementType(), measurement.getMeasurementType());
    QCOMPARE(reread.getAttributeMap(), measurement.getAttributeMap());
}

void tst_MeasurementRecord::videoMappingsKeepTheirOrder()
{
    const QStringList names = {"c.mp4", "a.mp4", "b.mp4"};
    {
        Measurement measurement(nullptr, 0x5e);
        QSignalSpy changed(&measurement, &Measurement::videoMappingsChanged);
        for (const QString& name : names)
            measurement.addVideoMapping(QUrl::fromLocalFile(QStringLiteral("/videos/run 1/") + name));
        QCOMPARE(changed.count(), 3);
        measurement.getVideoMapping(1)->setOffset(-40);
    }
    Measurement reread;
    QVERIFY(reread.loadManualFromDisk(fileOf(0x5e)));
    QStringList read;
    for (QObject* object : reread.getVideoMappings().value<QList<QObject*>>())
        read << qobject_cast<VideoMapping*>(object)->getVideoFileName();
    QCOMPARE(read, names);
    QCOMPARE(reread.getVideoMapping(1)->getOffset(), -40);
    QCOMPARE(reread.getVideoMapping(0)->getVideoUrl(), QUrl::fromLocalFile(QStringLiteral("/videos/run 1/c.mp4")));
    QCOMPARE(reread.getVideoMapping(0)->getMeasurementId(), quint64(0x5e));
    QCOMPARE(reread.getVideoMapping(3), nullptr);
    QCOMPARE(reread.getVideoMapping(-1), nullptr);

    // A mapping read from the file saves the measurement when it changes.
    QVERIFY(QFile::remove(fileOf(0x5e)));
    reread.getVideoMapping(2)->setOffset(250);
    Measurement again;
    QVERIFY(again.loadManualFromDisk(fileOf(0x5e)));
    QCOMPARE(again.getVideoMapping(2)->getOffset(), 250);
}

void tst_MeasurementRecord::videoMappingEdits()
{
    Measurement measurement(nullptr, 0x5e);
    measurement.addVideoMapping(QUrl::fromLocalFile(QStringLiteral("/v/a.mp4")));
    measurement.addVideoMapping(QUrl::fromLocalFile(QStringLiteral("/v/b.mp4")));
    QSignalSpy changed(&measurement, &Measurement::videoMappingsChanged);

    // Out of range: nothing removed, but saved and announced all the same.
    for (int index : {-1, 2}) {
        QVERIFY(QFile::remove(fileOf(0x5e)));
        measurement.deleteVideoMapping(index);
        QVERIFY(QFile::exists(fileOf(0x5e)));
    }
    QCOMPARE(changed.count(), 2);
    QCOMPARE(measurement.getVideoMappings().value<QList<QObject*>>().size(), 2);

    // The current offset saves as well.
    QVERIFY(QFile::remove(fileOf(0x5e)));
    measurement.getVideoMapping(0)->setOffset(0);
    QVERIFY(QFile::exists(fileOf(0x5e)));

    measurement.deleteVideoMapping(0);
    QCOMPARE(changed.count(), 3);
    QCOMPARE(measurement.getVideoMapping(0)->getVideoFileName(), QStringLiteral("b.mp4"));
}

void tst_MeasurementRecord::eraseRemovesFileAndDataFolder()
{
    Measurement measurement(nullptr, 0x5e);
    measurement.setLabel(QStringLiteral("x"));
    const QString folder = CorvenHelper::getDataPath() + QStringLiteral("5e");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/abc/110")));
    QVERIFY(TestFiles::write(folder + QStringLiteral("/5e_abc.tst"), "list"));
    QVERIFY(measurement.eraseFromDisk());
    QVERIFY(!QFile::exists(fileOf(0x5e)));
    QVERIFY(!QDir(folder).exists());

    // Without a data folder the file's removal decides.
    measurement.setLabel(QStringLiteral("y"));
    QVERIFY(measurement.eraseFromDisk());
    QVERIFY(!measurement.eraseFromDisk());
}

QTEST_MAIN(tst_MeasurementRecord)
#include "tst_measurementrecord.moc"

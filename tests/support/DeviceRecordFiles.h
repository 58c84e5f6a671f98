#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <QtTest>

// The golden device, belt and calibration records of tests/Datalayer/golden/devicerecords,
// written by tests/Datalayer/golden/generate.py.
namespace DeviceRecordFiles {

inline QString golden(const QString& name)
{
    return QStringLiteral(CORVEN_TEST_SOURCE_DIR "/Datalayer/golden/devicerecords/") + name;
}

// A data column "file" with one row per damaged record of a kind ("device", "belt",
// "calibration"), named after the file; false when the corpus is missing.
inline bool addDamagedRows(const QString& kind)
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(golden(QStringLiteral("damaged")))
                                  .entryList({kind + QStringLiteral("_*")}, QDir::Files, QDir::Name);
    for (const QString& name : files)
        QTest::newRow(qPrintable(name)) << golden(QStringLiteral("damaged/") + name);
    return files.size() > 5;
}

} // namespace DeviceRecordFiles

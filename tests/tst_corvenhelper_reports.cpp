/*
 * Tests how CorvenHelper turns an operator's label into a report image file name and writes a
 * QImage into the selected session's export folder. initTestCase points the shared helper's
 * "sessions" setting at a folder inside a temporary directory, so every export path used
 * afterwards lies below it. The fileName rows trace reportImageFileName on its own. The other
 * slots call saveReportImage and check four things: where the file lands, what it holds, that an
 * empty image yields an empty result and a warning, and that a refused save leaves an earlier file
 * byte for byte.
 */
#include "CorvenHelper.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <unistd.h>

// Report images: names from operator texts stay inside the session's export folder, and a
// file is written whole or not at all.
class tst_CorvenHelperReports : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the other slots; the helper is one shared instance, so the session chosen
    // here decides the export folder for every later slot.
    void initTestCase();
    void fileName_data();
    void fileName();
    void savesIntoExports_data();
    void savesIntoExports();
    void nothingRenderedWritesNothing();
    void unwritableFolderFailsAndKeepsOldFile();

private:
    // Comes from getInstance and is not deleted here; null until initTestCase runs.
    CorvenHelper* helper = nullptr;
    // QTemporaryDir removes itself and its contents when the test object is destroyed, so the
    // session folder does not outlive the run.
    QTemporaryDir tmp;
};

void tst_CorvenHelperReports::initTestCase()
{
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
    helper = CorvenHelper::getInstance();
    QVERIFY(tmp.isValid());
    // The setting holds file URLs, and selectedSession 0 picks the first one, so getExportPath
    // resolves below tmp.
    helper->setSetting(QStringLiteral("sessions"), QUrl::fromLocalFile(tmp.path() + QStringLiteral("/session")).toString());
    helper->setSetting(QStringLiteral("selectedSession"), 0);
}

void tst_CorvenHelperReports::fileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    // Colons are dropped and ".png" is appended: "12:30:05" becomes "123005".
    QTest::newRow("plain label and time") << "Report_DRIM_Anna_12:30:05" << "Report_DRIM_Anna_123005.png";
    // Slashes and dots vanish while underscores stay, so "../../etc/x_1" shrinks to "etcx_1" and
    // the name cannot leave the export folder.
    QTest::newRow("separators and parent folders go") << "Report_DRIM_../../etc/x_1" << "Report_DRIM_etcx_1.png";
    QTest::newRow("backslash and drive") << "C:\\temp\\a" << "Ctempa.png";
    // The control bytes \x01 and ESC go, and so does "[", while the space and the tab each become
    // "_": "a\x01\x1b[2Jb c\td" gives "a2Jb_c_d".
    QTest::newRow("control characters and blanks") << QStringLiteral("a\x01\x1b[2Jb c\td") << "a2Jb_c_d.png";
    // When nothing is left after the dropping, the name falls back to "Report".
    QTest::newRow("only dots and slashes: a name of its own") << "../.." << "Report.png";
    QTest::newRow("empty") << "" << "Report.png";
}

void tst_CorvenHelperReports::fileName()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QCOMPARE(CorvenHelper::reportImageFileName(name), file);
}

void tst_CorvenHelperReports::savesIntoExports_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("ordinary") << "Report_DRIM_Anna_12:30:05";
    QTest::newRow("label that climbs out") << "Report_DRIM_../../../tmp/evil";
    QTest::newRow("absolute path") << "/tmp/evil";
}

void tst_CorvenHelperReports::savesIntoExports()
{
    QFETCH(QString, name);
    // The pixel at (3, 3) is read back below, so the check covers the content and not just the
    // size.
    QImage image(40, 20, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QString written = helper->saveReportImage(image, name);
    QVERIFY(!written.isEmpty());
    const QFileInfo info(written);
    // absolutePath has no closing slash, while getExportPath ends in "/", so one is appended
    // before the two are compared.
    QCOMPARE(info.absolutePath() + QLatin1Char('/'), QFileInfo(CorvenHelper::getExportPath()).absoluteFilePath());
    QCOMPARE(info.fileName(), CorvenHelper::reportImageFileName(name));
    const QImage back(written);
    QCOMPARE(back.size(), image.size());
    QCOMPARE(back.pixelColor(3, 3), QColor(Qt::red));
    // The absolute-path row must not create a file at the literal path it names.
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/evil.png")));
}

void tst_CorvenHelperReports::nothingRenderedWritesNothing()
{
    // Registers the expected warning so it is consumed rather than printed; QtTest reports it if
    // the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Report image not saved")));
    QCOMPARE(helper->saveReportImage(QImage(), QStringLiteral("Empty")), QString());
    QVERIFY(!QFile::exists(CorvenHelper::getExportPath() + QStringLiteral("Empty.png")));
}

void tst_CorvenHelperReports::unwritableFolderFailsAndKeepsOldFile()
{
    // Root ignores folder permission bits, so the second save would succeed and the slot would
    // prove nothing.
    if (geteuid() == 0)
        QSKIP("root writes into read-only folders");
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    const QString first = helper->saveReportImage(image, QStringLiteral("Kept"));
    QVERIFY(!first.isEmpty());
    // Snapshot of the first file's bytes, compared after the refused save.
    const QByteArray before = [&] { QFile f(first); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // Only the folder loses its write bit; the file keeps its own. An empty result below therefore
    // shows that saving must create or rename entries in the folder, not just write into the old
    // file.
    QFile::setPermissions(CorvenHelper::getExportPath(), QFile::ReadOwner | QFile::ExeOwner);
    image.fill(Qt::green);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Report image not saved")));
    QCOMPARE(helper->saveReportImage(image, QStringLiteral("Kept")), QString());
    // Write access comes back before the checks, so the file can be read and the temporary
    // directory removed afterwards.
    QFile::setPermissions(CorvenHelper::getExportPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile f(first);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

QTEST_MAIN(tst_CorvenHelperReports)
#include "tst_corvenhelper_reports.moc"

/*
 * Tests Helper in two groups: the settings store and the static utilities. init clears the
 * program's settings file before every slot, so each settings test starts empty and cannot see
 * another test's keys. Settings are written through the process-wide instance and read back in one
 * of three ways: through getSetting, from the raw file via QSettings, or by a child copy of this
 * executable started with --read-setting, which main handles before QtTest runs. CRC16 is checked
 * both against known values and against a local byte-at-a-time table over many inputs and offsets.
 */
#include "Helper.h"
#include "Security/SimpleCrypt.h"
#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <algorithm>


class tst_Helper : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void plainValuesComeBackAsText();
    void booleanReadsAsTextInNewProcess();
    void absentKeys();
    void defaultSettingKeepsExistingValues();
    void encipheredValueRoundTrip();
    void encipheredValueLayoutInFile();
    void plainValueReadAsEnciphered();
    void scramblerKeyIsASetting();
    void settingsFileIsPrivate();
    void unwritableSettingsFileWarns();
    void sessionFromFileUrl();

    void crc16_data();
    void crc16();
    void crc16MatchesBytewise_data();
    void crc16MatchesBytewise();
    void hexParsing_data();
    void hexParsing();
    void sanitizeFileName_data();
    void sanitizeFileName();
    void fixedWidthString_data();
    void fixedWidthString();
    void idsKeepTopBitsClear();
    void folders();
    void parseMemUsageLine_data();
    void parseMemUsageLine();
    void debugCommMessage();
    void delayProcessEventsWaits();
};

void tst_Helper::init()
{
    TestSupport::useProgramSettings();
    TestSupport::clearSettings();
}

void tst_Helper::plainValuesComeBackAsText()
{
    Helper* h = Helper::getInstance();
    h->setSetting("Group/Number", 42);
    h->setSetting("Group/Flag", true);
    h->setSetting("selectedApp", 3);
    // The file is re-read on every access: values arrive as text, not as typed values.
    QCOMPARE(h->getSetting("Group/Number").type(), QVariant::String);
    QCOMPARE(h->getSetting("Group/Number").toString(), QString("42"));
    QCOMPARE(h->getSetting("Group/Flag").toString(), QString("true"));
    // settingExists matches the key's case exactly: selectedApp exists, SelectedApp does not.
    QVERIFY(h->settingExists("selectedApp"));
    QVERIFY(!h->settingExists("SelectedApp"));
}

// A fresh process holds no in-memory copy of the value, so the child shows how the file alone is
// read: false comes back as a QString, printed by main as type:value.
void tst_Helper::booleanReadsAsTextInNewProcess()
{
    Helper::getInstance()->setSetting("Gui/GuiShowSplashScreen", false);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { "--read-setting", "Gui/GuiShowSplashScreen" });
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray("QString:false"));
}

void tst_Helper::absentKeys()
{
    Helper* h = Helper::getInstance();
    QVERIFY(!h->getSetting("No/Such").isValid());
    // Asked to decipher, an absent key still gives a valid empty QByteArray rather than an invalid
    // QVariant.
    const QVariant enciphered = h->getSetting("No/Such", true);
    QVERIFY(enciphered.isValid());
    QCOMPARE(enciphered.type(), QVariant::ByteArray);
    QVERIFY(enciphered.toByteArray().isEmpty());
}

void tst_Helper::defaultSettingKeepsExistingValues()
{
    Helper* h = Helper::getInstance();
    // setDefaultSetting writes only when the key is absent. An existing empty value counts as
    // present and stays empty, and a second default for A/New does not replace the first.
    h->setSetting("A/Empty", QString());
    h->setDefaultSetting("A/Empty", "filled");
    h->setDefaultSetting("A/New", "filled");
    h->setDefaultSetting("A/New", "other");
    QCOMPARE(h->getSetting("A/Empty").toString(), QString());
    QCOMPARE(h->getSetting("A/New").toString(), QString("filled"));
}

void tst_Helper::encipheredValueRoundTrip()
{
    Helper* h = Helper::getInstance();
    h->setSetting("CloudSync/Password", "s3cr3t pässword", true, 0);
    QCOMPARE(QString::fromUtf8(h->getSetting("CloudSync/Password", true).toByteArray()),
             QString("s3cr3t pässword"));
    // A start writing defaults must never overwrite the stored secret.
    h->setDefaultSetting("CloudSync/Password", "", true);
    QCOMPARE(QString::fromUtf8(h->getSetting("CloudSync/Password", true).toByteArray()),
             QString("s3cr3t pässword"));
    // The plain text is not in the file.
    QFile file(h->settingsFileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("s3cr3t"));
    // Own key.
    h->setSetting("Other/Value", "abc", true, 77);
    QCOMPARE(h->getSetting("Other/Value", true, 77).toByteArray(), QByteArray("abc"));
    // A value enciphered with key 77 deciphers to an empty array when read with any other key.
    QVERIFY(h->getSetting("Other/Value", true, Q_UINT64_C(0x1122334455667788)).toByteArray().isEmpty());
}

void tst_Helper::encipheredValueLayoutInFile()
{
    Helper* h = Helper::getInstance();
    h->setSetting("Other/Short", "abc", true);
    QSettings settings(h->settingsFileName(), QSettings::IniFormat);
    const QByteArray stored = settings.value("Other/Short").toByteArray();
    // With the default key, three plain bytes become 8 stored bytes, 5 bytes of overhead. That
    // matches the 5-byte empty values checked by the default-settings test.
    QCOMPARE(stored.size(), 8);
    QCOMPARE(quint8(stored.at(0)), quint8(0x03));
    QCOMPARE(quint8(stored.at(1)), quint8(0x02));
}

void tst_Helper::plainValueReadAsEnciphered()
{
    Helper* h = Helper::getInstance();
    h->setSetting("Other/Plain", "not a cipher");
    // A plain text read as enciphered gives this warning and an empty array. ignoreMessage also
    // makes the test fail if the warning is not emitted.
    QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
    QVERIFY(h->getSetting("Other/Plain", true).toByteArray().isEmpty());
}

// With no Security/ScramblerKey set, the built-in key is used, and writing that same key as hex
// text keeps old values readable. Writing another key, read as hex so that 1234abcd becomes
// 0x1234abcd, makes them decipher to nothing.
void tst_Helper::scramblerKeyIsASetting()
{
    Helper* h = Helper::getInstance();
    QCOMPARE(h->scramblerKey(), Helper::builtInScramblerKey);
    h->setSetting("Other/Value", "abc", true);
    h->setSetting("Security/ScramblerKey", QString::number(Helper::builtInScramblerKey, 16));
    QCOMPARE(h->getSetting("Other/Value", true).toByteArray(), QByteArray("abc"));
    h->setSetting("Security/ScramblerKey", "1234abcd");
    QCOMPARE(h->scramblerKey(), Q_UINT64_C(0x1234abcd));
    QVERIFY(h->getSetting("Other/Value", true).toByteArray().isEmpty());
}

void tst_Helper::settingsFileIsPrivate()
{
    Helper::getInstance()->setSetting("A/B", 1);
    const QFile::Permissions perms = QFile::permissions(Helper::getInstance()->settingsFileName());
    QVERIFY(perms & QFile::ReadOwner);
    // Only the owner may read; any group or other read or write bit fails the test.
    QVERIFY(!(perms & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)));
}

void tst_Helper::unwritableSettingsFileWarns()
{
    // A folder where the file should be: no user, not even root, can write it.
    Helper helper;
    // A local Helper with its own company and product points at a separate file. A folder made at
    // that path makes the write fail, and the test passes only if setSetting warns with the key's
    // name.
    helper.setCompanyAndProduct("BlockedCompany", "Product");
    QVERIFY(QDir().mkpath(helper.settingsFileName()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not write setting.*A/B"));
    helper.setSetting("A/B", 1);
}

void tst_Helper::sessionFromFileUrl()
{
    QTemporaryDir dir;
    Helper* h = Helper::getInstance();
    // sessions holds file URLs and selectedSession indexes them. getBasePath turns the URL back
    // into a local path with a trailing slash, and the session name is the folder's last path
    // component.
    h->setSetting("sessions", QStringList { QUrl::fromLocalFile(dir.path()).toString() });
    h->setSetting("selectedSession", 0);
    QCOMPARE(Helper::getBasePath(), dir.path() + "/");
    QCOMPARE(Helper::getAppLogPath(), dir.path() + "/ApplicationLog/");
    QCOMPARE(h->getSessionName(), QFileInfo(dir.path()).fileName());
}

void tst_Helper::crc16_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("crc");
    // 123456789 is the usual CRC check input, and 0xBB3D its result for the reflected 0xA001
    // polynomial starting from 0. The offset row shows that only size bytes from offset are read.
    QTest::newRow("check value") << QByteArray("123456789") << 0 << 9 << 0xBB3D;
    QTest::newRow("after a 2-byte prefix") << QByteArray("xy123456789") << 2 << 9 << 0xBB3D;
    QTest::newRow("abc") << QByteArray("abc") << 0 << 3 << 0x9738;
    QTest::newRow("size 0") << QByteArray("abc") << 0 << 0 << 0;
}

void tst_Helper::crc16()
{
    QFETCH(QByteArray, data);
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(int, crc);
    QCOMPARE(int(Helper::CRC16(data.constData(), quint16(offset), quint16(size))), crc);
    // A null pointer gives 0 even with a nonzero size.
    QCOMPARE(int(Helper::CRC16(nullptr, 0, 9)), 0);
}

namespace {
// The byte-at-a-time table form the checksum had before it took eight bytes per step.
quint16 bytewiseCrc16(const QByteArray& data, int offset, int size)
{
    // Each entry is the index shifted right eight times, XORing in 0xA001 whenever the bit shifted
    // out is 1. The table is built once, on the first call.
    static const QVector<quint16> table = [] {
        QVector<quint16> t(256);
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i);
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    quint16 crc = 0;
    for (int i = 0; i < size; ++i)
        crc = quint16((crc >> 8) ^ table[(crc ^ quint8(data.at(offset + i))) & 0xFF]);
    return crc;
}

QByteArray pseudoRandomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        // A linear congruential step; seeding from the size or offset keeps each row the same on
        // every run, and bits 16 to 23 become the byte.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 16);
    }
    return bytes;
}
} // namespace

void tst_Helper::crc16MatchesBytewise_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << QByteArray() << 0 << 0;
    for (int value = 0; value < 256; ++value)
        QTest::addRow("one byte %02x", value) << QByteArray(1, char(value)) << 0 << 1;
    QByteArray all(256, '\0');
    for (int value = 0; value < 256; ++value)
        all[value] = char(value);
    QTest::newRow("all 256 byte values") << all << 0 << 256;
    QByteArray descending = all;
    std::reverse(descending.begin(), descending.end());
    QTest::newRow("all 256 byte values, descending") << descending << 0 << 256;
    QTest::newRow("all ones") << QByteArray(64, '\xff') << 0 << 64;
    // Sizes around 8 and 16 leave every tail length after whole 8-byte steps, and 2046 covers a
    // long run.
    for (int size : {2, 3, 7, 8, 9, 15, 16, 17, 22, 23, 31, 33, 2046})
        QTest::addRow("%d bytes", size) << pseudoRandomBytes(size, quint32(size)) << 0 << size;
    // Odd offsets start the data off 8-byte boundaries, and 41 bytes leave a 1-byte tail after
    // five 8-byte steps.
    for (int offset : {1, 3, 5, 7})
        QTest::addRow("odd start %d, odd length", offset) << pseudoRandomBytes(64, quint32(offset)) << offset << 41;
    QTest::newRow("a record's flags") << QByteArray("\x07\xff", 2) << 0 << 2;
}

void tst_Helper::crc16MatchesBytewise()
{
    QFETCH(QByteArray, data);
    QFETCH(int, offset);
    QFETCH(int, size);
    QCOMPARE(Helper::CRC16(data.constData(), quint16(offset), quint16(size)), bytewiseCrc16(data, offset, size));
}

void tst_Helper::hexParsing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<bool>("ok");
    QTest::newRow("largest value") << "FFFFFFFFFFFFFFFF" << Q_UINT64_C(0xFFFFFFFFFFFFFFFF) << true;
    // Seventeen hex digits exceed 64 bits, so parsing fails and returns 0.
    QTest::newRow("17 digits overflow") << "10000000000000000" << quint64(0) << false;
    QTest::newRow("empty") << "" << quint64(0) << false;
    // 1A2b is 1*4096 + 10*256 + 2*16 + 11 = 6699, so the letter case is ignored.
    QTest::newRow("mixed case") << "1A2b" << quint64(6699) << true;
    QTest::newRow("not hex") << "12g" << quint64(0) << false;
}

void tst_Helper::hexParsing()
{
    QFETCH(QString, text);
    QFETCH(quint64, value);
    QFETCH(bool, ok);
    // parsed starts as the opposite of the expected flag, proving the function wrote it. The call
    // without a flag pointer must return the same value.
    bool parsed = !ok;
    QCOMPARE(Helper::quint64FromHexString(text, &parsed), value);
    QCOMPARE(parsed, ok);
    QCOMPARE(Helper::quint64FromHexString(text), value);
}

// Whitespace of any kind (blank, tab, newline, no-break space) becomes an underscore. Dots,
// slashes, brackets and non-ASCII letters are dropped, while letters, digits, dash and underscore
// stay, so ../etc/passwd becomes etcpasswd.
void tst_Helper::sanitizeFileName_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("blanks, brackets and dots") << "Run 1 (left).v2" << "Run_1_leftv2";
    QTest::newRow("only blanks") << "   " << "___";
    QTest::newRow("umlaut dropped") << QString::fromUtf8("Müller") << "Mller";
    QTest::newRow("tab and newline") << "a\tb\nc" << "a_b_c";
    QTest::newRow("path separators and dots") << "../etc/passwd" << "etcpasswd";
    QTest::newRow("dash kept") << "a-b_c" << "a-b_c";
    QTest::newRow("chunk name kept") << "5e_abc_110_12" << "5e_abc_110_12";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("no-break space") << QString::fromUtf8("a\u00A0b") << "a_b";
    QTest::newRow("one dot among allowed") << "abc.def" << "abcdef";
}

void tst_Helper::sanitizeFileName()
{
    QFETCH(QString, input);
    QFETCH(QString, output);
    QCOMPARE(Helper::SanitizeFileName(input), output);
}

void tst_Helper::fixedWidthString_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("output");
    QTest::newRow("cut") << "abcdef" << 4 << "abcd";
    QTest::newRow("padded") << "ab" << 4 << "ab  ";
    // Text is cut or padded with blanks to exactly width characters; width 0 gives an empty text.
    QTest::newRow("width 0") << "ab" << 0 << "";
}

void tst_Helper::fixedWidthString()
{
    QFETCH(QString, input);
    QFETCH(int, width);
    QFETCH(QString, output);
    QCOMPARE(Helper::fixedWidthString(input, quint16(width)), output);
}

// Across 1000 generated ids, bits 31 and 63 must be clear and no id may repeat.
void tst_Helper::idsKeepTopBitsClear()
{
    QSet<quint64> ids;
    for (int i = 0; i < 1000; ++i) {
        const quint64 id = Helper::generateId64Bit();
        QVERIFY(!(id & (Q_UINT64_C(1) << 31)));
        QVERIFY(!(id & (Q_UINT64_C(1) << 63)));
        ids.insert(id);
    }
    QCOMPARE(ids.size(), 1000);
}

void tst_Helper::folders()
{
    QTemporaryDir dir;
    const QString deep = dir.path() + "/a/b/c";
    QVERIFY(Helper::AssureDirectoryExists(deep));
    // A second call on a folder that already exists must also report success.
    QVERIFY(Helper::AssureDirectoryExists(deep));
    QFile f(deep + "/file.txt");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();

    const QString copy = dir.path() + "/copy";
    Helper::copyFolder(dir.path() + "/a", copy);
    QVERIFY(QFile::exists(copy + "/b/c/file.txt"));

    QVERIFY(Helper::DeleteDirectoryIfExists(dir.path() + "/a"));
    QVERIFY(!QFile::exists(deep));
    // Deleting a folder that is already gone still returns true.
    QVERIFY(Helper::DeleteDirectoryIfExists(dir.path() + "/a"));
}

void tst_Helper::parseMemUsageLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("value");
    QTest::newRow("resident line") << QByteArray("VmRSS:\t  123456 kB") << 123456;
    QTest::newRow("no digits") << QByteArray("VmRSS: kB") << 0;
    // Only the first run of digits counts, so a12b34 gives 12. A line without digits, or a null
    // pointer, gives 0.
    QTest::newRow("first run only") << QByteArray("a12b34") << 12;
}

void tst_Helper::parseMemUsageLine()
{
    QFETCH(QByteArray, line);
    QFETCH(int, value);
    QCOMPARE(Helper::parseMemUsageLine(line.data()), value);
    QCOMPARE(Helper::parseMemUsageLine(nullptr), 0);
}

void tst_Helper::debugCommMessage()
{
    // A backslash is doubled and a zero byte is shown as backslash and zero, so the five bytes a,
    // backslash, b, zero, c become the text a\\b\0c.
    QCOMPARE(Helper::debugCommMessage(QByteArray("a\\b\0c", 5)), QString("a\\\\b\\0c"));
}

void tst_Helper::delayProcessEventsWaits()
{
    bool fired = false;
    // The 10 ms timer can only fire if events are processed during the wait.
    QTimer::singleShot(10, this, [&] { fired = true; });
    QElapsedTimer t;
    t.start();
    Helper::delayProcessEvents(1);
    // delayProcessEvents takes seconds, so 1 must hold for nearly a full second; 990 ms allows 10
    // ms of timer slack.
    QVERIFY(t.elapsed() >= 990);
    QVERIFY(fired);
}

// --read-setting is handled before the test object exists, so the child prints one value and exits
// without running any slot. Any other arguments go to QTest::qExec.
int main(int argc, char** argv)
{
    // Child mode: print one setting as a fresh process reads it.
    if (argc == 3 && qstrcmp(argv[1], "--read-setting") == 0) {
        QCoreApplication app(argc, argv);
        TestSupport::useProgramSettings();
        const QVariant v = Helper::getInstance()->getSetting(QString::fromUtf8(argv[2]));
        printf("%s:%s\n", v.typeName(), qPrintable(v.toString()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_Helper test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helper.moc"

/*
 * Checks SimpleCrypt's byte and text encryption with a fixed 64-bit key. Round trips cover empty,
 * short, compressible and zero-containing values under each integrity mode, and check the version
 * byte and compression flag at the front of the output. Damaged inputs must decrypt to empty and
 * leave a specific lastError. Further tests cover a missing key, a mismatched key, and repeated
 * encryption of one value giving different outputs.
 */
#include "Security/SimpleCrypt.h"

#include <QtTest>

class tst_SimpleCrypt : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void damagedValues_data();
    void damagedValues();
    void noKey();
    void wrongKeyFailsIntegrity();
    void sameValueDiffersByLeadByte();
};

// Shared by the data and test functions, so ciphers built in a _data function decrypt under the
// same key.
static const quint64 kKey = Q_UINT64_C(0x0123456789abcdef);

void tst_SimpleCrypt::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<int>("protection");
    QTest::addColumn<bool>("expectCompressed");
    // Empty input still gives output that starts with the version and flag bytes and decrypts back
    // to empty.
    QTest::newRow("empty value is never compressed") << QByteArray() << int(SimpleCrypt::ProtectionChecksum) << false;
    QTest::newRow("short value stays plain") << QByteArray("abc") << int(SimpleCrypt::ProtectionChecksum) << false;
    // 2000 repeated bytes must set the compression flag, while "abc" must not.
    QTest::newRow("compressible text is compressed")
        << QByteArray(2000, 'x') << int(SimpleCrypt::ProtectionChecksum) << true;
    // Embedded zero bytes must survive, so the value cannot be handled as a C string.
    QTest::newRow("zero bytes survive") << QByteArray("a\0b\0\0c", 6) << int(SimpleCrypt::ProtectionChecksum) << false;
    QTest::newRow("hash protection") << QByteArray("password") << int(SimpleCrypt::ProtectionHash) << false;
    QTest::newRow("no protection") << QByteArray("password") << int(SimpleCrypt::ProtectionNone) << false;
}

void tst_SimpleCrypt::roundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(int, protection);
    QFETCH(bool, expectCompressed);
    SimpleCrypt crypt(kKey);
    crypt.setIntegrityProtectionMode(SimpleCrypt::IntegrityProtectionMode(protection));
    const QByteArray cipher = crypt.encryptToByteArray(plain);
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
    // Byte 0 is the version, which must be 0x03; damagedValues shows that 0x02 is refused.
    QCOMPARE(quint8(cipher.at(0)), quint8(0x03));
    // Byte 1 holds the flags, including CryptoFlagCompression.
    QCOMPARE(bool(quint8(cipher.at(1)) & SimpleCrypt::CryptoFlagCompression), expectCompressed);
    QCOMPARE(crypt.decryptToByteArray(cipher), plain);
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoError);
    // The text forms go through Base64.
    QCOMPARE(crypt.decryptToString(crypt.encryptToString(QString::fromUtf8(plain))), QString::fromUtf8(plain));
}

void tst_SimpleCrypt::damagedValues_data()
{
    SimpleCrypt crypt(kKey);
    const QByteArray good = crypt.encryptToByteArray(QByteArray("secret value"));
    QByteArray tampered = good;
    // Flipping the lowest bit of the last byte leaves the length alone but must break the
    // integrity check.
    tampered[good.size() - 1] = char(tampered.at(good.size() - 1) ^ 0x01);
    QByteArray badVersion = good;
    badVersion[0] = 0x02;

    QTest::addColumn<QByteArray>("cipher");
    QTest::addColumn<int>("error");
    QTest::newRow("tampered body fails integrity") << tampered << int(SimpleCrypt::ErrorIntegrityFailed);
    QTest::newRow("unknown version") << badVersion << int(SimpleCrypt::ErrorUnknownVersion);
    // Per the row name, two bytes decrypt to empty while lastError stays ErrorNoError.
    QTest::newRow("two bytes leave error unchanged") << QByteArray("\x03\x02", 2) << int(SimpleCrypt::ErrorNoError);
    // Per the row names, flag byte 0x02 asks for a checksum and 0x04 for a hash, and the bytes
    // that follow are too few for either.
    QTest::newRow("checksum flag without room") << QByteArray("\x03\x02\x55", 3) << int(SimpleCrypt::ErrorIntegrityFailed);
    QTest::newRow("hash flag without room") << QByteArray("\x03\x04\x55\x66", 4) << int(SimpleCrypt::ErrorIntegrityFailed);
}

void tst_SimpleCrypt::damagedValues()
{
    QFETCH(QByteArray, cipher);
    QFETCH(int, error);
    SimpleCrypt crypt(kKey);
    // Every damaged input must yield an empty result.
    QVERIFY(crypt.decryptToByteArray(cipher).isEmpty());
    QCOMPARE(int(crypt.lastError()), error);
}

void tst_SimpleCrypt::noKey()
{
    SimpleCrypt crypt;
    QVERIFY(!crypt.hasKey());
    // ignoreMessage expects this exact warning and fails the test if it is not emitted.
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    QVERIFY(crypt.encryptToByteArray(QByteArray("x")).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoKeySet);
    QTest::ignoreMessage(QtWarningMsg, "No key set.");
    // Decryption also refuses to run without a key, whatever the input.
    QVERIFY(crypt.decryptToByteArray(QByteArray("\x03\x02\x01\x02\x03")).isEmpty());
    QCOMPARE(crypt.lastError(), SimpleCrypt::ErrorNoKeySet);
}

void tst_SimpleCrypt::wrongKeyFailsIntegrity()
{
    SimpleCrypt writer(kKey);
    // A key that differs by one must fail the integrity check rather than return garbage.
    SimpleCrypt reader(kKey + 1);
    QVERIFY(reader.decryptToByteArray(writer.encryptToByteArray(QByteArray("a longer secret"))).isEmpty());
    QCOMPARE(reader.lastError(), SimpleCrypt::ErrorIntegrityFailed);
}

void tst_SimpleCrypt::sameValueDiffersByLeadByte()
{
    SimpleCrypt crypt(kKey);
    QSet<QByteArray> seen;
    for (int i = 0; i < 16; ++i)
        seen.insert(crypt.encryptToByteArray(QByteArray("abc")));
    // Among 16 encryptions of "abc", at least two must differ.
    QVERIFY(seen.size() > 1);
}

QTEST_GUILESS_MAIN(tst_SimpleCrypt)
#include "tst_simplecrypt.moc"

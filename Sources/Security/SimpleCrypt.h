/*
 * Declares a value scrambler for settings, configured by a 64-bit key plus compression and
 * integrity modes. The encrypt and decrypt overloads share one framed format. Set the key before
 * any call; without one, both directions return empty and report ErrorNoKeySet. lastError
 * describes the most recent call.
 */
#pragma once

#include <QByteArray>
#include <QFlags>
#include <QString>
#include <QVector>

// Value scrambler for settings. This is obfuscation against casual reading, not
// encryption: anyone with the key (a setting, see Helper::scramblerKey) reads the value.
class SimpleCrypt
{
public:
    // Auto compresses only when that makes the data smaller.
    enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
    enum IntegrityProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
    enum Error { ErrorNoError = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };
    // These bits are written into the second byte of the output.
    enum CryptoFlag {
        CryptoFlagNone = 0,
        CryptoFlagCompression = 0x01,
        CryptoFlagChecksum = 0x02,
        CryptoFlagHash = 0x04
    };
    Q_DECLARE_FLAGS(CryptoFlags, CryptoFlag)

    SimpleCrypt();
    explicit SimpleCrypt(quint64 key);

    void setKey(quint64 key);
    // Any setKey call fills the parts, so hasKey is true afterwards whatever the key.
    bool hasKey() const { return !m_keyParts.isEmpty(); }

    void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
    CompressionMode compressionMode() const { return m_compressionMode; }
    void setIntegrityProtectionMode(IntegrityProtectionMode mode) { m_protectionMode = mode; }
    IntegrityProtectionMode integrityProtectionMode() const { return m_protectionMode; }
    Error lastError() const { return m_lastError; }

    QByteArray encryptToByteArray(const QByteArray& plain);
    QByteArray encryptToByteArray(const QString& plain);
    QString encryptToString(const QString& plain);
    QString encryptToString(const QByteArray& plain);

    QByteArray decryptToByteArray(const QByteArray& cipher);
    QByteArray decryptToByteArray(const QString& cipher);
    QString decryptToString(const QString& cipher);
    QString decryptToString(const QByteArray& cipher);

private:
    quint64 m_key = 0;
    // The cipher reads only these parts; an empty vector means no key.
    QVector<char> m_keyParts;
    // The defaults are Auto compression and checksum protection.
    CompressionMode m_compressionMode = CompressionAuto;
    IntegrityProtectionMode m_protectionMode = ProtectionChecksum;
    Error m_lastError = ErrorNoError;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SimpleCrypt::CryptoFlags)

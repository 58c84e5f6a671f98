/*
 * Turns a byte array into a versioned, scrambled form and back using the 8 bytes of a 64-bit key.
 * Encryption compresses according to the mode, prepends an integrity field and a random lead byte,
 * and chains each byte with a key byte and the previous output byte. It frames the result as
 * version 0x03, a flags byte, then the body. Decryption reads the flags and undoes each step in
 * reverse. The string overloads add UTF-8 and Base64 around this.
 */
#include "Security/SimpleCrypt.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QRandomGenerator>
#include <QtDebug>

SimpleCrypt::SimpleCrypt() = default;

SimpleCrypt::SimpleCrypt(quint64 key)
{
    setKey(key);
}

void SimpleCrypt::setKey(quint64 key)
{
    m_key = key;
    m_keyParts.clear();
    m_keyParts.reserve(8);
    // Least significant byte first: key 0x0102030405060708 gives parts 08, 07, …, 01.
    for (int i = 0; i < 8; ++i)
        m_keyParts.append(char((key >> (8 * i)) & 0xFF));
}

QByteArray SimpleCrypt::encryptToByteArray(const QByteArray& plain)
{
    if (m_keyParts.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }

    CryptoFlags flags = CryptoFlagNone;
    QByteArray body = plain;
    // Always compresses, even when the result is larger.
    if (m_compressionMode == CompressionAlways) {
        body = qCompress(body, 9);
        flags |= CryptoFlagCompression;
    } else if (m_compressionMode == CompressionAuto) {
        const QByteArray compressed = qCompress(body, 9);
        // Auto keeps the compressed form only when it is strictly smaller. A tiny input stays
        // plain, since qCompress adds a 4-byte length header.
        if (compressed.size() < body.size()) {
            body = compressed;
            flags |= CryptoFlagCompression;
        }
    }

    QByteArray field;
    if (m_protectionMode == ProtectionChecksum) {
        flags |= CryptoFlagChecksum;
        const quint16 sum = qChecksum(body.constData(), uint(body.size()));
        // The checksum is stored high byte first, the order decryption reads it back in.
        field.append(char(sum >> 8)).append(char(sum & 0xFF));
    } else if (m_protectionMode == ProtectionHash) {
        flags |= CryptoFlagHash;
        // A SHA-1 hash is 20 bytes, the size decryption expects.
        field = QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    }

    // The lead byte only makes equal values encipher differently; it needs no secrecy,
    // but it must not touch any shared pseudo-random sequence (ids are drawn elsewhere).
    const char lead = char(QRandomGenerator::system()->generate() & 0xFF);
    body = QByteArray(1, lead) + field + body;

    char prev = 0;
    for (int p = 0; p < body.size(); ++p) {
        // Position 9 uses key part 1. Because each output byte feeds the next, a different lead
        // byte changes every following byte.
        body[p] = char(body[p] ^ m_keyParts[p % 8] ^ prev);
        prev = body[p];
    }

    QByteArray result;
    result.reserve(body.size() + 2);
    // The flags byte tells decryption which of compression, checksum and hash to undo.
    result.append(char(0x03)).append(char(int(flags))).append(body);
    m_lastError = ErrorNoError;
    return result;
}

QByteArray SimpleCrypt::encryptToByteArray(const QString& plain)
{
    return encryptToByteArray(plain.toUtf8());
}

QString SimpleCrypt::encryptToString(const QString& plain)
{
    return QString::fromLatin1(encryptToByteArray(plain.toUtf8()).toBase64());
}

QString SimpleCrypt::encryptToString(const QByteArray& plain)
{
    return QString::fromLatin1(encryptToByteArray(plain).toBase64());
}

QByteArray SimpleCrypt::decryptToByteArray(const QByteArray& cipher)
{
    if (m_keyParts.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = ErrorNoKeySet;
        return QByteArray();
    }
    // Fewer than three bytes cannot hold the version, flags and lead byte. This return leaves
    // lastError as it was.
    if (cipher.size() < 3)
        return QByteArray();
    if (quint8(cipher.at(0)) != 0x03) {
        m_lastError = ErrorUnknownVersion;
        qWarning() << "Invalid version or not a cyphertext.";
        return QByteArray();
    }

    const CryptoFlags flags = CryptoFlags(int(quint8(cipher.at(1))));
    QByteArray body = cipher.mid(2);
    char prev = 0;
    for (int p = 0; p < body.size(); ++p) {
        const char c = body[p];
        // prev is the ciphertext byte, mirroring encryption, where prev was the output byte.
        body[p] = char(c ^ prev ^ m_keyParts[p % 8]);
        prev = c;
    }
    // Drops the lead byte.
    body.remove(0, 1);

    bool sound = true;
    // The checksum flag takes precedence; the hash is checked only when that flag is absent.
    if (flags.testFlag(CryptoFlagChecksum)) {
        if (body.size() < 2) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const quint16 stored = quint16((quint8(body.at(0)) << 8) | quint8(body.at(1)));
        body.remove(0, 2);
        sound = stored == qChecksum(body.constData(), uint(body.size()));
    } else if (flags.testFlag(CryptoFlagHash)) {
        if (body.size() < 20) {
            m_lastError = ErrorIntegrityFailed;
            return QByteArray();
        }
        const QByteArray stored = body.left(20);
        body.remove(0, 20);
        sound = stored == QCryptographicHash::hash(body, QCryptographicHash::Sha1);
    }
    if (!sound) {
        m_lastError = ErrorIntegrityFailed;
        return QByteArray();
    }

    // Decompression follows the integrity check, because the checksum or hash covers the
    // compressed body.
    if (flags.testFlag(CryptoFlagCompression))
        body = qUncompress(body);
    m_lastError = ErrorNoError;
    return body;
}

QByteArray SimpleCrypt::decryptToByteArray(const QString& cipher)
{
    return decryptToByteArray(QByteArray::fromBase64(cipher.toLatin1()));
}

QString SimpleCrypt::decryptToString(const QString& cipher)
{
    return QString::fromUtf8(decryptToByteArray(QByteArray::fromBase64(cipher.toLatin1())));
}

QString SimpleCrypt::decryptToString(const QByteArray& cipher)
{
    return QString::fromUtf8(decryptToByteArray(cipher));
}

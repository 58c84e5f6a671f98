#pragma once

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

class QSettings;

// Settings store and the small helpers the whole program shares. Every settings access
// opens the INI file anew, so a value written anywhere is seen by the next read.
class Helper : public QObject
{
    Q_OBJECT
public:
    Helper() = default;
    ~Helper() override = default;

    static Helper* getInstance();

    void setCompanyAndProduct(const QString& company, const QString& product);
    QString company() const { return Company; }
    QString product() const { return Product; }

    Q_INVOKABLE bool settingExists(const QString& name) const;
    Q_INVOKABLE QVariant getSetting(const QString& name, bool encrypted = false, quint64 key = 0) const;
    Q_INVOKABLE void setSetting(const QString& name, const QVariant& Value, bool encrypted = false,
                                quint64 key = 0) const;
    Q_INVOKABLE void setDefaultSetting(const QString& name, const QVariant& value,
                                       bool encrypted = false, quint64 key = 0) const;
    Q_INVOKABLE QStringList getSessionSetting() const;
    Q_INVOKABLE static QString getBasePath();
    Q_INVOKABLE static QString getAppLogPath();
    Q_INVOKABLE QString getSessionName() const;
    // Counts the writes made through any helper in this process; readers that cache a
    // setting (the log writer) re-read it when the count changes.
    static quint64 settingsGeneration();
    // Path of the INI file this helper reads and writes.
    QString settingsFileName() const;

    // The scrambler key: the setting "Security/ScramblerKey", or the built-in value.
    quint64 scramblerKey() const;
    static constexpr quint64 builtInScramblerKey = Q_UINT64_C(0x3a7c1e95d04b62f8);

    // General helpers.
    static quint64 generateId64Bit();
    static quint64 quint64FromHexString(const QString& Hex, bool* externalOk = nullptr);
    static quint64 quint64FromDecString(const QString& Dec, bool* externalOk = nullptr);
    static quint16 CRC16(const void* data, quint16 offset, quint16 size);
    static quint64 SerializationVersion() { return Q_UINT64_C(20190107); }
    static QString SanitizeFileName(const QString& Input);
    static QString fixedWidthString(const QString& inputString, quint16 width);
    Q_INVOKABLE static bool AssureDirectoryExists(const QString& Path);
    static bool DeleteDirectoryIfExists(const QString& Path);
    static void copyFolder(const QString& sourceFolder, const QString& destFolder);
    Q_INVOKABLE QStringList getIpAddresses() const;
    Q_INVOKABLE QStringList getMACAddresses() const;
    Q_INVOKABLE QStringList getInterfacesAndAddresses() const;
    static QString debugCommMessage(const QByteArray& messageToPrint);
    static void debugToFile(const QString& Filename, const QString& stringToAppend);
    void logLock(const QString& ressourceName);
    void logUnLock(const QString& ressourceName);
    static void delayProcessEvents(int secs);
    static int parseMemUsageLine(char* line);

private:
    void finishWrite(QSettings& settings, const QString& name) const;
    // The local folder of the selected session, or empty (with a warning) when the
    // selection is missing, out of range or not an absolute "file:" folder.
    static QString selectedSessionFolder(const Helper& helper);

    static QMutex fileLock;
    QMap<QString, QPair<quint32, quint32>> lockCreationCount;
    QString Company;
    QString Product;
};

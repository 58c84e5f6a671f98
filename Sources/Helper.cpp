/*
 * Keeps one process-wide Helper that reads and writes the program's INI settings, scrambles chosen
 * values, hands secret ones to the secret store and works out the current session folder from
 * them. Each settings call opens a fresh QSettings for Company and Product, so the names given to
 * setCompanyAndProduct decide which file every later call touches. Each write bumps a process-wide
 * generation counter; getBasePath compares it, together with the file's stat data, against its
 * cached answer. The rest are stateless utilities: ids, number parsing, CRC-16, file-name
 * cleaning, folder copy and delete, network address lists and waits that keep events running.
 */
#include "Helper.h"

#include "CorvenHelper.h"
#include "Datalayer/SessionLock.h"
#include "Security/SecretStore.h"
#include "Security/SimpleCrypt.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QQueue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QEventLoop>
#include <algorithm>
#include <climits>
#include <QUrl>
#include <QtDebug>

#include <sys/stat.h>

QMutex Helper::fileLock;
// Counts setSetting writes in this process; the release increment there pairs with the acquire
// loads here and in getBasePath.
static QAtomicInteger<quint64> g_settingsGeneration(0);

quint64 Helper::settingsGeneration()
{
    return g_settingsGeneration.loadAcquire();
}

namespace {
// The settings facility hands back typed values written earlier in this process but text
// after a restart; callers always get the text form, as if the file had been read.
QVariant asStoredText(const QVariant& value)
{
    // Example: an int 5 written earlier in this run reads back as "5", and a list of ints as a
    // string list; an absent key stays invalid so callers can still test isValid().
    switch (value.type()) {
    case QVariant::Invalid:
    case QVariant::String:
    case QVariant::StringList:
    case QVariant::ByteArray:
        return value;
    case QVariant::List:
        return value.toStringList();
    default:
        return value.canConvert<QString>() ? QVariant(value.toString()) : value;
    }
}
} // namespace

Helper* Helper::getInstance()
{
    // Built on first use, with thread-safe initialisation of the local static, and kept until the
    // program exits.
    static Helper instance;
    return &instance;
}

void Helper::setCompanyAndProduct(const QString& company, const QString& product)
{
    Company = company;
    Product = product;
}

QString Helper::settingsFileName() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
    return settings.fileName();
}

bool Helper::settingExists(const QString& name) const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
    // The key must match exactly, group prefix included; a key holding an empty value still
    // exists, which keeps setDefaultSetting from overwriting it.
    return settings.allKeys().contains(name, Qt::CaseSensitive);
}

quint64 Helper::scramblerKey() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
    const QVariant stored = settings.value(QStringLiteral("Security/ScramblerKey"));
    bool ok = false;
    // The key is stored as hex text, e.g. "1f" gives 31; an absent, unparsable or zero value falls
    // back to builtInScramblerKey.
    const quint64 key = stored.toString().toULongLong(&ok, 16);
    return (ok && key != 0) ? key : builtInScramblerKey;
}

QVariant Helper::getSetting(const QString& name, bool encrypted, quint64 key) const
{
    // Unencrypted names return the text form at once; encrypted ones are read as bytes, whether
    // stored as bytes or as text.
    QByteArray cipher;
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
        const QVariant value = settings.value(name);
        if (!encrypted)
            return asStoredText(value);
        if (value.isValid())
            cipher = value.type() == QVariant::ByteArray ? value.toByteArray()
                                                         : value.toString().toUtf8();
    }

    SimpleCrypt crypt(key != 0 ? key : scramblerKey());
    // A non-zero key argument overrides the stored or built-in scrambler key for this one value.
    const QByteArray plain = crypt.decryptToByteArray(cipher);
    // A non-empty value in the file is the newest one: the file keeps an empty
    // scrambled value whenever the secret service holds the secret.
    if (plain.isEmpty() && SecretStore::isSecretKey(name)) {
        // Only names the secret store claims consult it; a failed read falls through to the empty
        // plain value.
        QByteArray secret;
        if (SecretStore::read(name, &secret))
            return QVariant(secret);
    }
    // Encrypted reads return bytes, not text, unlike the unencrypted path.
    return QVariant(plain);
}

void Helper::setSetting(const QString& name, const QVariant& Value, bool encrypted, quint64 key) const
{
    // Encrypted values become bytes first: bools as "true" or "false", byte arrays unchanged,
    // anything else as UTF-8 text, e.g. 42 as "42".
    QVariant stored = Value;
    if (encrypted) {
        QByteArray plain;
        if (Value.type() == QVariant::Bool)
            plain = Value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
        else if (Value.type() == QVariant::ByteArray)
            plain = Value.toByteArray();
        else
            plain = Value.toString().toUtf8();
        // When the store takes the secret, the file keeps a scrambled empty value; when it
        // refuses, the secret stays scrambled in the file.
        if (SecretStore::isSecretKey(name) && SecretStore::write(name, plain))
            plain.clear();
        SimpleCrypt crypt(key != 0 ? key : scramblerKey());
        stored = QVariant(crypt.encryptToByteArray(plain));
    }
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
    settings.setValue(name, stored);
    finishWrite(settings, name);
    // Bumped even when finishWrite reported an error, so a cached base path is worked out again
    // either way.
    g_settingsGeneration.fetchAndAddRelease(1);
    // SessionLock is told of every write of this one name, even an unchanged value.
    if (name == QLatin1String("selectedSession"))
        SessionLock::selectionChanged();
}

void Helper::finishWrite(QSettings& settings, const QString& name) const
{
    // Flushed now so the file's new stat data, which getBasePath compares, reflect the write; on
    // error the permissions are left as they were.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        qWarning().noquote() << "Could not write setting" << name << "to" << settings.fileName();
        return;
    }
    // The file may hold scrambled secrets: readable by its owner alone.
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void Helper::setDefaultSetting(const QString& name, const QVariant& value, bool encrypted, quint64 key) const
{
    // Writes only when the key is absent; an existing value, even an empty one, is kept.
    if (!settingExists(name))
        setSetting(name, value, encrypted, key);
}

QStringList Helper::getSessionSetting() const
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, Company, Product);
    // A list holding one empty entry counts as no sessions.
    const QStringList list = settings.value(QStringLiteral("sessions")).toStringList();
    if (list.size() == 1 && list.first().isEmpty())
        return QStringList();
    return list;
}

QString Helper::getBasePath()
{
    // The program's own session, whatever another program chose in the shared settings since.
    const QString kept = SessionLock::keptFolder();
    // A folder kept by SessionLock wins over both the cache and the settings.
    if (!kept.isEmpty())
        return kept;
    Helper* helper = getInstance();
    // Every chunk load asks for this; opening the settings twice cost more than decoding the
    // chunk. The answer is kept until a setting is written here or the settings file changes.
    struct Cached
    {
        QString company, product;
        QByteArray file;
        quint64 generation = 0;
        struct stat info = {};
        bool fileSeen = false;
        QString path;
        bool valid = false;
    };
    static QMutex cacheLock;
    // One cache shared by every thread; each read or write of it holds cacheLock.
    static Cached cache;
    // Device, inode, size and modification time to the nanosecond must all match; any difference
    // means the file may have been rewritten, possibly by another program.
    const auto sameFile = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
               && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    };

    QByteArray file;
    {
        QMutexLocker locker(&cacheLock);
        // Changed company or product names mean another settings file: its name is taken anew and
        // the old answer dropped.
        if (cache.company != helper->Company || cache.product != helper->Product || cache.file.isEmpty()) {
            cache.company = helper->Company;
            cache.product = helper->Product;
            cache.file = QFile::encodeName(helper->settingsFileName());
            cache.valid = false;
        }
        file = cache.file;
    }
    // Taken before the answer is worked out, so a write meanwhile makes the next call look again.
    const quint64 generation = g_settingsGeneration.loadAcquire();
    struct stat info = {};
    // A missing file is also a state: the cache stays valid while the file is still missing.
    const bool fileSeen = ::stat(file.constData(), &info) == 0;
    {
        QMutexLocker locker(&cacheLock);
        // The answer is reused only if nothing it depends on has moved: same file, no write here
        // since, same existence and same stat data.
        if (cache.valid && cache.file == file && cache.generation == generation && cache.fileSeen == fileSeen
            && (!fileSeen || sameFile(cache.info, info)))
            return cache.path;
    }

    // Worked out without the lock: a warning on the way may ask for the log folder.
    const QString folder = selectedSessionFolder(*helper);
    // Example: a selected folder "/data/s1" gives "/data/s1/"; an empty selection gives the
    // default session folder plus "/".
    const QString path = (folder.isEmpty() ? CorvenHelper::defaultSessionFolder(*helper) : folder) + QLatin1Char('/');
    QMutexLocker locker(&cacheLock);
    // If the settings file name changed while the path was worked out, the answer is returned but
    // not cached. The generation read before the work is the one stored, so a write during it
    // makes the next call recompute.
    if (cache.file == file) {
        cache.path = path;
        cache.generation = generation;
        cache.info = info;
        cache.fileSeen = fileSeen;
        cache.valid = true;
    }
    return path;
}

QString Helper::selectedSessionFolder(const Helper& helper)
{
    // Data must never land relative to the working folder or in "/": whatever is wrong
    // with the selection, the caller falls back to the default session folder.
    const QStringList list = helper.getSessionSetting();
    const QVariant selection = helper.getSetting(QStringLiteral("selectedSession"));
    bool ok = true;
    // An absent selection means index 0; text such as "abc" fails the parse and is reported as not
    // one of the folders.
    const int index = selection.isValid() ? selection.toString().toInt(&ok) : 0;
    QString problem;
    QString folder;
    if (list.isEmpty()) {
        problem = QStringLiteral("no session folder is configured");
    } else if (!ok || index < 0 || index >= list.size()) {
        // Example: with two folders, a selection of "2" is out of range and lands here.
        problem = QStringLiteral("the selected session \"%1\" is not one of the %2 session folders")
                      .arg(selection.toString())
                      .arg(list.size());
    } else {
        const QString entry = list.at(index);
        const QUrl url(entry, QUrl::TolerantMode);
        folder = url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
        if (entry.isEmpty())
            problem = QStringLiteral("the selected session folder is empty");
        else if (folder.isEmpty() || !QDir::isAbsolutePath(folder) || QDir(folder).isRoot())
            problem = QStringLiteral("the session entry \"%1\" is no usable \"file:\" folder").arg(entry);
    }
    if (problem.isEmpty())
        return folder;

    // Paths are asked for all the time: say it once per distinct problem.
    static QMutex warnedLock;
    static QString warned;
    QMutexLocker locker(&warnedLock);
    // Only the last problem is remembered, so two problems that alternate are each reported again.
    if (warned != problem) {
        warned = problem;
        qWarning().noquote() << "Session selection unusable:" << problem
                             << "- using the default session folder.";
    }
    return QString();
}

QString Helper::getAppLogPath()
{
    // Relies on getBasePath always ending in "/".
    return getBasePath() + QStringLiteral("ApplicationLog/");
}

QString Helper::getSessionName() const
{
    // Takes the last folder name of the current base path.
    return QDir(getBasePath()).dirName();
}

quint64 Helper::generateId64Bit()
{
    // Two 31-bit draws from the system's random source: bits 31 and 63 stay 0.
    QRandomGenerator* rng = QRandomGenerator::system();
    const quint64 high = rng->generate() & 0x7FFFFFFFu;
    const quint64 low = rng->generate() & 0x7FFFFFFFu;
    // Each half fits a signed 32-bit integer and the whole fits a signed 64-bit one; zero is
    // possible.
    return (high << 32) | low;
}

quint64 Helper::quint64FromHexString(const QString& Hex, bool* externalOk)
{
    bool ok = false;
    // Example: "ff" gives 255. Failure, overflow included, returns 0, so only externalOk tells a
    // failed parse from a real zero.
    const quint64 value = Hex.toULongLong(&ok, 16);
    if (externalOk)
        *externalOk = ok;
    return ok ? value : 0;
}

quint64 Helper::quint64FromDecString(const QString& Dec, bool* externalOk)
{
    bool ok = false;
    const quint64 value = Dec.toULongLong(&ok, 10);
    if (externalOk)
        *externalOk = ok;
    return ok ? value : 0;
}

namespace {
// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial 0, no final XOR. Eight tables, so
// that eight bytes take eight independent lookups instead of a chain of eight dependent ones:
// t[k][b] is the CRC of byte b followed by k zero bytes.
struct Crc16Tables {
    quint16 t[8][256];
    // t[0] is built bit by bit; each next table feeds one more zero byte through t[0]. The
    // variable is constexpr, so all eight tables are filled at compile time.
    constexpr Crc16Tables() : t()
    {
        for (int i = 0; i < 256; ++i) {
            quint16 c = quint16(i);
            for (int b = 0; b < 8; ++b)
                c = (c & 1) ? quint16((c >> 1) ^ 0xA001) : quint16(c >> 1);
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (int i = 0; i < 256; ++i)
                t[k][i] = quint16((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
};
constexpr Crc16Tables kCrc16;
} // namespace

// The caller must keep offset plus size inside the buffer; both are limited to 65535. Null data or
// size 0 give 0, the CRC of no bytes. As a check value, "123456789" gives 0xBB3D.
quint16 Helper::CRC16(const void* data, quint16 offset, quint16 size)
{
    if (!data || size == 0)
        return 0;
    const auto* p = static_cast<const quint8*>(data) + offset;
    const auto& t = kCrc16.t;
    quint16 crc = 0;
    quint32 left = size;
    // Example: 13 bytes take one eight-byte step here and five single-byte steps in the loop
    // below.
    for (; left >= 8; left -= 8, p += 8) {
        // The register is 16 bits wide: only the first two bytes meet it.
        crc = quint16(t[7][(crc ^ p[0]) & 0xFF] ^ t[6][(crc >> 8) ^ p[1]] ^ t[5][p[2]] ^ t[4][p[3]]
                      ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    }
    for (; left > 0; --left, ++p)
        crc = quint16((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

QString Helper::SanitizeFileName(const QString& Input)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression notAllowed(QStringLiteral("[^A-Za-z0-9_-]"));
    // Names made of allowed characters only, as every chunk and track name is, come back as
    // they are without the two searches: chunk loads name their files several times each.
    const auto allowed = [](QChar c) {
        const ushort u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
    };
    // An empty name passes this test and comes back empty.
    if (std::all_of(Input.cbegin(), Input.cend(), allowed))
        return Input;
    QString result = Input;
    // Whitespace becomes "_" before the removal; everything else outside the allowed set, dots and
    // non-ASCII letters included, is dropped: "my track.csv" gives "my_trackcsv".
    result.replace(whiteSpace, QStringLiteral("_"));
    result.remove(notAllowed);
    return result;
}

QString Helper::fixedWidthString(const QString& inputString, quint16 width)
{
    // Truncates or pads with spaces: "abc" at width 5 gives "abc  ", and "abcdef" at width 3 gives
    // "abc".
    return inputString.left(width).leftJustified(width, QLatin1Char(' '));
}

bool Helper::AssureDirectoryExists(const QString& Path)
{
    if (Path.isEmpty())
        return false;
    // mkpath also returns true when the folder already exists.
    return QDir().mkpath(Path);
}

bool Helper::DeleteDirectoryIfExists(const QString& Path)
{
    QDir dir(Path);
    // A folder that is not there counts as removed.
    if (!dir.exists())
        return true;
    if (!dir.removeRecursively()) {
        qDebug() << "Could not cleanup export Directory.";
        return false;
    }
    return true;
}

void Helper::copyFolder(const QString& sourceFolder, const QString& destFolder)
{
    // Walks the tree breadth-first with a queue instead of recursion. Copy failures are ignored,
    // and QFile::copy leaves an existing destination file untouched.
    QQueue<QPair<QString, QString>> queue;
    queue.enqueue(qMakePair(sourceFolder, destFolder));
    while (!queue.isEmpty()) {
        const auto pair = queue.dequeue();
        QDir source(pair.first);
        if (!source.exists()) {
            qDebug() << " Source dir does not exist: " << pair.first;
            continue;
        }
        QDir().mkpath(pair.second);
        const QStringList files = source.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : files)
            QFile::copy(pair.first + QLatin1Char('/') + name, pair.second + QLatin1Char('/') + name);
        const QStringList dirs = source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString& name : dirs)
            queue.enqueue(qMakePair(pair.first + QLatin1Char('/') + name,
                                    pair.second + QLatin1Char('/') + name));
    }
}

QStringList Helper::getIpAddresses() const
{
    QStringList result;
    const auto addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress& address : addresses) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol
            && address != QHostAddress(QHostAddress::LocalHost))
            result << address.toString();
    }
    return result;
}

QStringList Helper::getMACAddresses() const
{
    QStringList result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& iface : interfaces) {
        // Interfaces without a hardware address add an empty string.
        if (!(iface.flags() & QNetworkInterface::IsLoopBack))
            result << iface.hardwareAddress();
    }
    return result;
}

QStringList Helper::getInterfacesAndAddresses() const
{
    const QStringList ips = getIpAddresses();
    QStringList result;
    const auto interfaces = QNetworkInterface::allInterfaces();
    // Pairs each interface's hardware address with each of its IPv4 addresses that getIpAddresses
    // kept, as "address<TAB>ip".
    for (const QNetworkInterface& iface : interfaces) {
        const auto entries = iface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            for (const QString& ip : ips) {
                if (ip == entry.ip().toString())
                    result << iface.hardwareAddress() + QLatin1Char('\t') + ip;
            }
        }
    }
    return result;
}

QString Helper::debugCommMessage(const QByteArray& messageToPrint)
{
    QByteArray out;
    out.reserve(messageToPrint.size() * 2);
    // The backslash is doubled, so a literal backslash-zero in the data stays distinct from an
    // escaped NUL byte; bytes that are not UTF-8 turn into replacement characters.
    for (char c : messageToPrint) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '\0')
            out.append("\\0");
        else
            out.append(c);
    }
    return QString::fromUtf8(out);
}

void Helper::debugToFile(const QString& Filename, const QString& stringToAppend)
{
    Q_UNUSED(Filename)
    Q_UNUSED(stringToAppend)
    QMutexLocker locker(&fileLock);
}

void Helper::logLock(const QString& ressourceName)
{
    // The first count holds locks, the second unlocks; operator[] creates a name's pair at zero,
    // and their difference is the number still held.
    lockCreationCount[ressourceName].first++;
}

void Helper::logUnLock(const QString& ressourceName)
{
    lockCreationCount[ressourceName].second++;
}

void Helper::delayProcessEvents(int secs)
{
    // Monotonic deadline: a wait across midnight or a clock change still lasts `secs`.
    QDeadlineTimer deadline(qint64(qMax(secs, 0)) * 1000);
    // Waits in slices of at most 100 ms so the deadline is checked again after each; events are
    // delivered meanwhile, so other code can run during the wait. Zero or negative secs return at
    // once.
    while (!deadline.hasExpired()) {
        QEventLoop loop;
        // A slice never drops below 1 ms, even in the deadline's last moment.
        QTimer::singleShot(int(qMin<qint64>(100, qMax<qint64>(1, deadline.remainingTime()))), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

int Helper::parseMemUsageLine(char* line)
{
    if (!line)
        return 0;
    const char* p = line;
    // Skips to the first digit and reads the run of digits: "Size:   12345 kB" gives 12345; a line
    // without digits gives 0.
    while (*p && (*p < '0' || *p > '9'))
        ++p;
    long long value = 0;
    // Stops once the value reaches INT_MAX; the long long holds the overshoot, and the result is
    // clamped to INT_MAX.
    while (*p >= '0' && *p <= '9' && value < INT_MAX) {
        value = value * 10 + (*p - '0');
        ++p;
    }
    return int(qMin<long long>(value, INT_MAX));
}

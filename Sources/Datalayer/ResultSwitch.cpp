#include "Datalayer/ResultSwitch.h"

#include "Datalayer/FolderRemoval.h"
#include "Log/LoggingCategories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QtDebug>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kHiddenPrefix = QStringLiteral(".results-");
const QString kAside = QStringLiteral("aside/");
// A journal names a few entries per result track; anything larger is not one of ours.
constexpr qint64 kMaxJournalBytes = 16 * 1024 * 1024;

QMutex heldMutex;
QSet<QString>& heldFolders()
{
    static QSet<QString> held;
    return held;
}

QString key(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

bool isHeld(const QString& folder)
{
    QMutexLocker lock(&heldMutex);
    return heldFolders().contains(key(folder));
}

// Test hook: the program ends at the named point of the switch (CORVEN_TEST_END_AT), as a crash
// or a power loss would end it there.
void endHereForTest(const QString& point)
{
    static const QString wanted = qEnvironmentVariable("CORVEN_TEST_END_AT");
    if (!wanted.isEmpty() && wanted == point)
        std::_Exit(86);
}

// A path that stays inside the folder it is relative to.
bool staysInside(const QString& path)
{
    return !path.isEmpty() && QDir::isRelativePath(path) && QDir::cleanPath(path) == path
        && path != QLatin1String(".") && path != QLatin1String("..") && !path.startsWith(QLatin1String("../"));
}

// An open folder, closed with the object.
class Folder
{
public:
    explicit Folder(int fd = -1) : fd(fd) {}
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Folder(Folder&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Folder& operator=(Folder&& other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd;
};

QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QByteArray nameOf(const QString& path)
{
    return QFile::encodeName(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

// The folder at `path` below the open folder `root`, walked one folder at a time without
// following a link: a link or a file on the way fails with ELOOP or ENOTDIR. With `make`,
// missing folders are made. Closed on failure, with the errno in `*error`.
Folder openWay(int root, const QString& path, bool make, int* error)
{
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Folder folder(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    *error = folder.isOpen() ? 0 : errno;
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& name : names) {
        if (!folder.isOpen())
            break;
        const QByteArray encoded = QFile::encodeName(name);
        int fd = ::openat(folder.get(), encoded.constData(), flags);
        if (fd < 0 && errno == ENOENT && make
            && (::mkdirat(folder.get(), encoded.constData(), 0777) == 0 || errno == EEXIST))
            fd = ::openat(folder.get(), encoded.constData(), flags);
        *error = fd < 0 ? errno : 0;
        folder = Folder(fd);
    }
    return folder;
}

// 0 when the entry at `path` below `root` is there (read without following it), else the errno
// (ENOENT: it or a folder on its way is missing).
int look(int root, const QString& path, struct stat* info)
{
    int error = 0;
    const Folder folder = openWay(root, folderOf(path), false, &error);
    if (!folder.isOpen())
        return error;
    return ::fstatat(folder.get(), nameOf(path).constData(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Whether every folder on the way to `path` below `root` is a folder of its own (no link, no
// file); folders not there yet are made as folders when the entry moves.
bool ownWay(int root, const QString& path)
{
    int error = 0;
    return openWay(root, folderOf(path), false, &error).isOpen() || error == ENOENT;
}

bool readJournal(int hiddenFolder, QList<ResultSwitch::Move>* moves)
{
    const int fd = ::openat(hiddenFolder, QFile::encodeName(ResultSwitch::journalName()).constData(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    QFile file;
    struct stat info;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxJournalBytes)
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue list = document.object().value(QStringLiteral("moves"));
    if (!list.isArray())
        return false;
    for (const QJsonValue& entry : list.toArray()) {
        const QJsonObject move = entry.toObject();
        const QString target = move.value(QStringLiteral("target")).toString();
        const QJsonValue fresh = move.value(QStringLiteral("new"));
        if (!staysInside(target) || (!fresh.isUndefined() && !staysInside(fresh.toString())))
            return false;
        moves->append({target, fresh.toString()});
    }
    return true;
}

// The measurement's folder as the program names it (below it nothing is followed) and the hidden
// folder in it, opened without following a link.
struct SwitchFolders
{
    explicit SwitchFolders(const QString& hiddenFolder)
    {
        const QFileInfo place(QDir::cleanPath(hiddenFolder));
        measurement = Folder(::open(QFile::encodeName(place.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (measurement.isOpen())
            hidden = Folder(::openat(measurement.get(), nameOf(place.filePath()).constData(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    Folder measurement;
    Folder hidden;
};

// The first move whose way leads through a link or a file (its target, or the new entry that is
// a link itself); empty when every way is the measurement's own.
QString throughLink(const SwitchFolders& folders, const QList<ResultSwitch::Move>& moves)
{
    const int root = folders.measurement.get();
    const int own = folders.hidden.get();
    for (const ResultSwitch::Move& move : moves) {
        struct stat info;
        const bool linkedFresh = !move.fresh.isEmpty() && look(own, move.fresh, &info) == 0 && S_ISLNK(info.st_mode);
        if (!ownWay(root, move.target) || !ownWay(own, kAside + move.target)
            || (!move.fresh.isEmpty() && !ownWay(own, move.fresh)) || linkedFresh)
            return move.fresh.isEmpty() ? move.target : move.target + QStringLiteral(" <- ") + move.fresh;
    }
    return QString();
}

// Moves the entry `from` below `fromRoot` to `to` below `toRoot` (folders on its way made), each
// folder on the way opened without following a link.
bool moveEntry(int fromRoot, const QString& from, int toRoot, const QString& to, const QString& shownFrom,
               const QString& shownTo, int* made)
{
    endHereForTest(QStringLiteral("switch-rename-%1").arg(*made));
    int error = 0;
    const Folder source = openWay(fromRoot, folderOf(from), false, &error);
    Folder destination;
    if (source.isOpen())
        destination = openWay(toRoot, folderOf(to), true, &error);
    if (destination.isOpen()
        && ::renameat(source.get(), nameOf(from).constData(), destination.get(), nameOf(to).constData()) != 0)
        error = errno;
    if (error != 0) {
        qCCritical(cvData).noquote() << "Could not move" << shownFrom << "to" << shownTo << ":"
                                     << qt_error_string(error);
        return false;
    }
    ++*made;
    return true;
}

// Writes the file `path` below the open folder `root` beside its place, then renames it there,
// so a reader sees the old file or the whole new one. Folders on the way are made or opened and
// the file created without following a link.
bool writeBelow(int root, const QString& path, const QByteArray& data, int* error)
{
    const Folder folder = openWay(root, folderOf(path), true, error);
    if (!folder.isOpen())
        return false;
    const QByteArray name = nameOf(path);
    const QByteArray part = name + ".part";
    // A leftover of an earlier try (a link goes as a link).
    ::unlinkat(folder.get(), part.constData(), 0);
    const int fd = ::openat(folder.get(), part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    *error = 0;
    for (qint64 done = 0; done < data.size() && *error == 0;) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n >= 0)
            done += n;
        else if (errno != EINTR)
            *error = errno;
    }
    if (*error == 0 && ::fsync(fd) != 0)
        *error = errno;
    if (::close(fd) != 0 && *error == 0)
        *error = errno;
    if (*error == 0 && ::renameat(folder.get(), part.constData(), folder.get(), name.constData()) != 0)
        *error = errno;
    if (*error != 0)
        ::unlinkat(folder.get(), part.constData(), 0);
    return *error == 0;
}

} // namespace

QString ResultSwitch::journalName()
{
    return QStringLiteral("switch.journal");
}

bool ResultSwitch::isHiddenFolderName(const QString& name)
{
    return name.startsWith(kHiddenPrefix);
}

bool ResultSwitch::commit(const QString& hiddenFolder, const QList<Move>& moves)
{
    QJsonArray list;
    for (const Move& move : moves) {
        QJsonObject entry{{QStringLiteral("target"), move.target}};
        if (!move.fresh.isEmpty())
            entry.insert(QStringLiteral("new"), move.fresh);
        list.append(entry);
    }
    endHereForTest(QStringLiteral("switch-journal"));
    // A switch that would move through a link is not decided: the earlier results stay.
    const SwitchFolders folders(hiddenFolder);
    const QString linked = folders.hidden.isOpen() ? throughLink(folders, moves) : QString();
    if (!linked.isEmpty()) {
        qCCritical(cvData).noquote() << "The results in" << hiddenFolder << "would be moved through a link:" << linked;
        return false;
    }
    // A link in the run's place is not its folder: the journal is not written through it.
    int error = ENOENT;
    if (!folders.hidden.isOpen()
        || !writeBelow(folders.hidden.get(), journalName(),
                       QJsonDocument(QJsonObject{{QStringLiteral("moves"), list}}).toJson(), &error)) {
        qCCritical(cvData).noquote() << "Could not write the journal of the results in" << hiddenFolder << ":"
                                     << qt_error_string(error);
        return false;
    }
    return true;
}

bool ResultSwitch::writeStaged(const QString& hiddenFolder, const QString& path, const QByteArray& data)
{
    const SwitchFolders folders(hiddenFolder);
    int error = ENOENT;
    if (!staysInside(path) || !folders.hidden.isOpen() || !writeBelow(folders.hidden.get(), path, data, &error)) {
        qCCritical(cvData).noquote() << "Could not write" << path << "in" << hiddenFolder << ":"
                                     << qt_error_string(error);
        return false;
    }
    return true;
}

bool ResultSwitch::finish(const QString& hiddenFolder)
{
    const QString hidden = QDir::cleanPath(hiddenFolder) + QLatin1Char('/');
    const QString measurement = QFileInfo(QDir::cleanPath(hiddenFolder)).path() + QLatin1Char('/');
    const SwitchFolders folders(hiddenFolder);
    QList<Move> moves;
    if (!folders.hidden.isOpen() || !readJournal(folders.hidden.get(), &moves)) {
        qCCritical(cvData).noquote() << "The journal of the results in" << hidden << "cannot be read";
        return false;
    }
    // Every way is looked at before the first move: a journal naming a path through a link moves
    // nothing.
    const QString linked = throughLink(folders, moves);
    if (!linked.isEmpty()) {
        qCCritical(cvData).noquote() << "The journal of the results in" << hidden << "names a path through a link:"
                                     << linked;
        return false;
    }
    const int root = folders.measurement.get();
    const int own = folders.hidden.get();
    int made = 0;
    bool done = true;
    for (const Move& move : qAsConst(moves)) {
        struct stat info;
        if (!move.fresh.isEmpty()) {
            const int error = look(own, move.fresh, &info);
            // Moved in already (the new one is in place).
            if (error == ENOENT)
                continue;
            // Not to be found now: the earlier one stays where it is.
            if (error != 0) {
                qCCritical(cvData).noquote() << "Could not look at" << hidden + move.fresh << ":"
                                             << qt_error_string(error);
                done = false;
                continue;
            }
        }
        if (look(root, move.target, &info) == 0) {
            QString aside = kAside + move.target;
            for (int n = 1; look(own, aside, &info) == 0; ++n)
                aside = kAside + move.target + QLatin1Char('.') + QString::number(n);
            if (!moveEntry(root, move.target, own, aside, measurement + move.target, hidden + aside, &made)) {
                done = false;
                continue;
            }
        }
        if (!move.fresh.isEmpty()
            && !moveEntry(own, move.fresh, root, move.target, hidden + move.fresh, measurement + move.target, &made))
            done = false;
    }
    if (done)
        endHereForTest(QStringLiteral("switch-moved"));
    return done;
}

bool ResultSwitch::discard(const QString& hiddenFolder)
{
    // A link goes as a link: what it points to is not the run's.
    const QString kept = FolderRemoval::removeFolder(hiddenFolder);
    if (!kept.isEmpty())
        qCWarning(cvData).noquote() << kept;
    return kept.isEmpty();
}

void ResultSwitch::hold(const QString& hiddenFolder)
{
    QMutexLocker lock(&heldMutex);
    heldFolders().insert(key(hiddenFolder));
}

void ResultSwitch::release(const QString& hiddenFolder)
{
    QMutexLocker lock(&heldMutex);
    heldFolders().remove(key(hiddenFolder));
}

int ResultSwitch::settleLeftOver(const QString& measurementFolder)
{
    const QDir folder(measurementFolder);
    int handled = 0;
    // Links as well, also one to nothing: such an entry goes as a link, nothing moves through it.
    const QStringList names = folder.entryList({kHiddenPrefix + QLatin1Char('*')},
                                               QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString hidden = folder.filePath(name);
        if (isHeld(hidden))
            continue;
        const QFileInfo entry(hidden);
        if (!entry.isSymLink() && !entry.isDir())
            continue;
        const QFileInfo journal(hidden + QLatin1Char('/') + journalName());
        if (!entry.isSymLink() && (journal.exists() || journal.isSymLink())) {
            // Decided before the program ended: the new results take their place now.
            if (!finish(hidden)) {
                qCWarning(cvData).noquote() << "Results left in" << hidden << "could not be put in place";
                continue;
            }
            qCInfo(cvData).noquote() << "Put in place the results of a run that ended while they were moved:"
                                     << hidden;
        }
        if (discard(hidden))
            ++handled;
        else
            qCWarning(cvData).noquote() << "Could not remove" << hidden;
    }
    return handled;
}

int ResultSwitch::settleLeftOverInData(const QString& dataFolder)
{
    const QDir data(dataFolder);
    int handled = 0;
    // A measurement's folder is its own, not a link to one elsewhere.
    for (const QString& name : data.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        bool ok = false;
        if (name.toULongLong(&ok, 16) != 0 && ok)
            handled += settleLeftOver(data.filePath(name));
    }
    return handled;
}

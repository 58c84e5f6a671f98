/*
 * Drives a host-software update as a state machine in `stepStateMachine`: `Init` starts an index
 * download, `parseIndexFile` picks a newer build, `downloadUpdate` fetches its archive, and the
 * Downloading step checks the detached Ed25519 signature with libsodium, vets every zip entry with
 * QuaZip and clears the old extraction folder before `runUnzip` unpacks on a pool thread.
 * `extractionDone` then either waits for `launchUpdate` or starts the updater program at once.
 * After that, a one-second poll timer exchanges QDataStream-serialised maps through the
 * "HostToUpdater" and "UpdaterToHost" shared-memory segments until the updater reports it is
 * connected and asks the host to quit. A proxy object forwards calls and signals to its worker,
 * and every getter reads the worker's state through `worker()`.
 */
#include "HostSoftwareUpdater.h"

#include "Communication/Network/FileDownloader.h"
#include "CorvenHelper.h"
#include "Log/LoggingCategories.h"
#include "TypedSetting.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QThread>
#include <QUrl>
#include <QtConcurrent>

#include <quazip.h>
#include <quazipfileinfo.h>
#include <sodium.h>

#include <cctype>
#include <cstring>

namespace {
// Shared by all instances; when set, it replaces the queued application quit in the
// UpdaterConnected step.
std::function<void()> quitFunction;
// Read by `extractZip` for each unpacking run; 120000 ms unless a test changes it.
int unzipTimeoutMs = 120000;

QString hostSoftwareFolder() { return CorvenHelper::getHostSoftwarePath(); }

// Hex (2 characters a byte) or base64 text of exactly `size` bytes; empty when it is neither.
QByteArray decodeText(const QByteArray& text, int size)
{
    const QByteArray trimmed = text.trimmed();
    // Hex is tried only when the length fits exactly. A 32-byte key needs 64 hex digits, while the
    // same key in base64 is 44 characters, so it skips this branch and falls through.
    if (trimmed.size() == 2 * size) {
        bool hex = true;
        for (char c : trimmed)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        if (hex)
            return QByteArray::fromHex(trimmed);
    }
    // Any character outside the base64 alphabet aborts the decoding, so the result is falsy and
    // its size is never compared.
    const auto decoded = QByteArray::fromBase64Encoding(trimmed, QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && decoded.decoded.size() == size)
        return *decoded;
    return QByteArray();
}

// Runs on a pool thread: unpacks with an argument list (no shell), stdin closed and a time limit.
QString runUnzip(const QString& archive, const QString& folder, int timeoutMs)
{
    QProcess unzip;
    unzip.setProgram(QStringLiteral("unzip"));
    unzip.setArguments({QStringLiteral("-q"), archive, QStringLiteral("-d"), folder});
    // With stdin on the null device, the child can never wait on input from this process.
    unzip.setStandardInputFile(QProcess::nullDevice());
    unzip.start();
    if (!unzip.waitForStarted(30000))
        return QStringLiteral("\"unzip\" could not be started: ") + unzip.errorString();
    // On timeout the process is killed and reaped for up to 30 s more, so the pool thread, and the
    // destructor waiting on it, is held at most for the start, run and kill limits together.
    if (!unzip.waitForFinished(timeoutMs)) {
        unzip.kill();
        unzip.waitForFinished(30000);
        // Integer division gives whole seconds: 120000 ms reads as 120 s.
        return QStringLiteral("\"unzip\" did not finish within %1 s").arg(timeoutMs / 1000);
    }
    if (unzip.exitStatus() != QProcess::NormalExit || unzip.exitCode() != 0)
        return QStringLiteral("\"unzip\" failed with exit code %1: %2")
            .arg(unzip.exitCode())
            .arg(QString::fromLocal8Bit(unzip.readAllStandardError()).trimmed());
    // The fixed program path lies under the temp path that `extractZip` passes as `folder`, so
    // this checks what was just unpacked. `isFile` follows links, hence the separate symlink test.
    const QFileInfo program(HostSoftwareUpdater::updaterProgramPath());
    if (!program.isFile() || program.isSymLink() || !program.isExecutable())
        return QStringLiteral("the archive holds no updater program bin/CorvenHostSoftwareUpdater");
    return QString();
}

// Qt's detach takes the segment's lock first and can give up, still attached, while the other
// program re-creates that lock. A host left attached never sees the updater's answer again,
// and a segment it keeps at exit outlives it: the updater would wait for a host that has gone.
void detachSegment(QSharedMemory* segment)
{
    // At most 50 tries 2 ms apart, about 100 ms plus the detach calls, before giving up with a
    // warning.
    for (int attempt = 0; attempt < 50 && segment->isAttached(); ++attempt) {
        if (segment->detach())
            return;
        QThread::msleep(2);
    }
    if (segment->isAttached())
        qCWarning(cvUpdate).noquote() << "HostSoftwareUpdater: could not detach from segment"
                                      << segment->key() << segment->errorString();
}
} // namespace

HostSoftwareUpdater::HostSoftwareUpdater(QObject* parent, bool isProxy) : ThreadProxy(parent)
{
    CorvenHelper* helper = CorvenHelper::getInstance();
    autoUpdateToNewest = TypedSetting::readBool(QStringLiteral("Updater/AutoUpdateToLatestVersion"));
    remoteFolder = helper->getSetting(QStringLiteral("Updater/HostSoftwareUrl")).toString()
                   + helper->getSetting(QStringLiteral("Updater/RemoteBranch")).toString()
                   + QStringLiteral("/Corven") + helper->getAppCodeName() + QStringLiteral("/")
                   + helper->getPlatform();
    // The proxy builds a second, non-proxy instance as its child and re-emits its three signals,
    // so users of the proxy see the worker's changes.
    if (isProxy) {
        setIsProxy(true);
        auto* worker = new HostSoftwareUpdater(this, false);
        connect(worker, &HostSoftwareUpdater::softwareVersionsChanged, this,
                &HostSoftwareUpdater::softwareVersionsChanged);
        connect(worker, &HostSoftwareUpdater::updaterStateChanged, this,
                &HostSoftwareUpdater::updaterStateChanged);
        connect(worker, &HostSoftwareUpdater::isOutdatedChanged, this,
                &HostSoftwareUpdater::isOutdatedChanged);
        registerWorkerObject(worker);
    } else {
        // Only the worker's timer ticks, and it stays unconnected until the StartingUpdater step
        // hooks it to `stepStateMachine`.
        pollTimer.setInterval(1000);
        pollTimer.start();
    }
    // Connected on both objects, but only the worker calls `extractZip`, so only its watcher ever
    // finishes.
    connect(&extractWatcher, &QFutureWatcher<QString>::finished, this,
            [this] { extractionDone(extractWatcher.result()); });
}

HostSoftwareUpdater::~HostSoftwareUpdater()
{
    // The pool task reports into this object.
    extractWatcher.waitForFinished();
    // The updater program takes the host's segment going as the host having ended.
    if (sharedMemOut)
        detachSegment(sharedMemOut);
    if (sharedMemIn)
        detachSegment(sharedMemIn);
}

void HostSoftwareUpdater::setQuitFunctionForTests(std::function<void()> quit)
{
    quitFunction = std::move(quit);
}

void HostSoftwareUpdater::setUnzipTimeoutForTests(int ms)
{
    unzipTimeoutMs = ms;
}

HostSoftwareUpdater* HostSoftwareUpdater::worker() const
{
    // Follows the chain of worker objects from a proxy down to the first non-proxy. A worker
    // returns itself, so the getters below give the same answer on either object.
    auto* object = const_cast<HostSoftwareUpdater*>(this);
    while (object->isProxy && object->workerObject)
        object = static_cast<HostSoftwareUpdater*>(object->workerObject);
    return object;
}

QJsonArray HostSoftwareUpdater::getSoftwareVersions() const { return worker()->remoteArray; }

QString HostSoftwareUpdater::getSoftwareVersionsString() const
{
    return QString::fromUtf8(QJsonDocument(worker()->remoteArray).toJson(QJsonDocument::Indented));
}

HostSoftwareUpdater::UpdaterStates HostSoftwareUpdater::getUpdaterState() const
{
    return worker()->updaterState;
}

QString HostSoftwareUpdater::getUpdaterStateText() const { return worker()->stateText; }
bool HostSoftwareUpdater::getIsOutdated() const { return worker()->isOutdated; }
QString HostSoftwareUpdater::getNewestBuild() const { return worker()->newestBuild; }

// Emits even when the state is unchanged, which also publishes a new `stateText` through
// `updaterStateText`.
void HostSoftwareUpdater::setUpdaterState(UpdaterStates newState)
{
    updaterState = newState;
    emit updaterStateChanged();
}

QString HostSoftwareUpdater::getIndexFileUrl() const
{
    return worker()->remoteFolder + QStringLiteral("/index.json");
}

QString HostSoftwareUpdater::getZipFileUrl() const
{
    const HostSoftwareUpdater* w = worker();
    return w->remoteFolder + QStringLiteral("/") + w->downloadZipFileName;
}

QString HostSoftwareUpdater::updaterProgramPath()
{
    return CorvenHelper::getTempPath() + QStringLiteral("/bin/CorvenHostSoftwareUpdater");
}

void HostSoftwareUpdater::Init()
{
    // A second call does nothing, so the downloaders and segments are made only once.
    if (indexDownloader)
        return;
    indexDownloader = new FileDownloader;
    indexDownloader->setParent(this);
    // This object only reads "UpdaterToHost" and only creates "HostToUpdater".
    sharedMemIn = new QSharedMemory(QStringLiteral("UpdaterToHost"), this);
    sharedMemOut = new QSharedMemory(QStringLiteral("HostToUpdater"), this);
    zipDownloader = new FileDownloader;
    zipDownloader->setParent(this);
    // Has no `finished` connection: `verifyDownloadedArchive` uses the call's return value and
    // reads the file right after it.
    signatureDownloader = new FileDownloader;
    signatureDownloader->setParent(this);
    connect(indexDownloader, &FileDownloader::finished, this, &HostSoftwareUpdater::indexDownloaded);
    connect(zipDownloader, &FileDownloader::finished, this, &HostSoftwareUpdater::zipFileDownloaded);
    // In Idle this starts the first index download.
    stepStateMachine();
}

void HostSoftwareUpdater::checkForUpdate()
{
    if (isProxy) {
        worker()->checkForUpdate();
        return;
    }
    // A run in progress is not restarted. From WaitingToDownload, a new check starts over with a
    // fresh index.
    if (updaterState != Idle && updaterState != WaitingToDownload) {
        qDebug() << "SoftwareUpdater: not checking for update because busy...";
        return;
    }
    setUpdaterState(Idle);
    stepStateMachine();
}

void HostSoftwareUpdater::startDownloadUpdate()
{
    // A direct call on the worker, not queued like `launchUpdate`.
    worker()->downloadUpdate();
}

void HostSoftwareUpdater::launchUpdate()
{
    if (isProxy) {
        // Queued by name, so the state check and the launch run in the worker's own event
        // processing rather than inside the caller.
        QMetaObject::invokeMethod(worker(), "launchUpdate", Qt::QueuedConnection);
        return;
    }
    // Only an archive that passed its checks and was unpacked may be started.
    if (updaterState != WaitingStartUpdate) {
        qCInfo(cvUpdate) << "HostSoftwareUpdater: no checked update to launch, state:" << updaterState;
        return;
    }
    setUpdaterState(StartingUpdater);
    // The updater program is started 100 ms later, from the event loop.
    QTimer::singleShot(100, this, &HostSoftwareUpdater::stepStateMachine);
}

void HostSoftwareUpdater::downloadUpdate()
{
    if (isProxy) {
        worker()->downloadUpdate();
        return;
    }
    // CheckingForUpdate is accepted because the auto-update path calls this from inside that step.
    if (!zipDownloader || newestFileName.isEmpty()
        || (updaterState != WaitingToDownload && updaterState != CheckingForUpdate)) {
        qCInfo(cvUpdate) << "HostSoftwareUpdater: nothing to download, state:" << updaterState;
        return;
    }
    downloadZipFileName = newestFileName;
    localZipFile = hostSoftwareFolder() + QStringLiteral("currentUpdate.zip");
    stateText.clear();
    setUpdaterState(Downloading);
    qCInfo(cvUpdate).noquote() << "HostSoftwareUpdater: Download Zip: " + downloadZipFileName;
    // The old archive and signature are removed, so a failed download cannot leave an earlier file
    // to be verified and unpacked.
    QFile::remove(localZipFile);
    QFile::remove(localZipFile + QStringLiteral(".sig"));
    // On success the downloader's `finished` has stepped the machine before this returns.
    if (!zipDownloader->downloadFile(QUrl(getZipFileUrl()), QUrl::fromLocalFile(localZipFile)))
        fail(QStringLiteral("Update download failed: ") + getZipFileUrl());
}

void HostSoftwareUpdater::indexDownloaded() { stepStateMachine(); }
void HostSoftwareUpdater::zipFileDownloaded() { stepStateMachine(); }

void HostSoftwareUpdater::fail(const QString& reason)
{
    qCWarning(cvUpdate).noquote() << "HostSoftwareUpdater:" << reason;
    stateText = reason;
    setUpdaterState(Idle);
}

void HostSoftwareUpdater::stepStateMachine()
{
    qCDebug(cvUpdate) << "HostSoftwareUpdater: StepStateMachine, state: " << int(updaterState);
    switch (updaterState) {
    case Idle: {
        qCDebug(cvUpdate) << "HostSoftwareUpdater: Idle";
        // Before `Init` there is no downloader, and the machine stays Idle.
        if (!indexDownloader)
            return;
        stateText.clear();
        // The state moves before the download, so the `finished` step that follows lands in
        // CheckingForUpdate and parses the index.
        setUpdaterState(CheckingForUpdate);
        localIndexFile = hostSoftwareFolder() + QStringLiteral("index.json");
        // A stale index must not be read when this download fails.
        QFile::remove(localIndexFile);
        if (!indexDownloader->downloadFile(QUrl(getIndexFileUrl()), QUrl::fromLocalFile(localIndexFile)))
            fail(QStringLiteral("Update check failed: ") + getIndexFileUrl());
        break;
    }
    case CheckingForUpdate:
        qCDebug(cvUpdate) << "HostSoftwareUpdater: CheckingForUpdate";
        parseIndexFile();
        // An index that could not be read or parsed leaves `newestFileName` empty, so the run ends
        // in Idle whatever `isOutdated` still holds.
        if (isOutdated && !newestFileName.isEmpty()) {
            if (autoUpdateToNewest) {
                qCInfo(cvUpdate) << "HostSoftwareUpdater: Updating to newest version.";
                downloadUpdate();
            } else {
                setUpdaterState(WaitingToDownload);
            }
        } else {
            setUpdaterState(Idle);
            qCInfo(cvUpdate) << "HostSoftwareUpdater: Software is up to date.";
        }
        break;
    // These states move only through `downloadUpdate` and `launchUpdate`.
    case WaitingToDownload:
    case WaitingStartUpdate:
        break;
    case Downloading: {
        qCInfo(cvUpdate).noquote() << "HostSoftwareUpdater: Download Zip done: " + downloadZipFileName;
        // The signature is checked first, so QuaZip and "unzip" only ever see a signed archive.
        const QString notVerified = verifyDownloadedArchive();
        if (!notVerified.isEmpty()) {
            fail(QStringLiteral("Update not verified: ") + notVerified);
            return;
        }
        const QString refused = checkArchiveEntries(localZipFile);
        if (!refused.isEmpty()) {
            fail(QStringLiteral("Update archive refused: ") + refused);
            return;
        }
        // The old extraction folder goes before unpacking, so files of an earlier build, including
        // an old updater program that `runUnzip`'s final check would accept, cannot remain beside
        // the new ones.
        if (QFileInfo::exists(CorvenHelper::getTempPath())
            && !removeFolderRecursively(CorvenHelper::getTempPath())) {
            fail(QStringLiteral("Update could not be unpacked: the old extraction folder could not be removed"));
            return;
        }
        setUpdaterState(Extracting);
        // This recursive call runs the Extracting case at once.
        stepStateMachine();
        break;
    }
    case Extracting: {
        qCInfo(cvUpdate).noquote() << "HostSoftwareUpdater: Extracting Zip: " + downloadZipFileName;
        const QString folder = CorvenHelper::getTempPath();
        // Only this user may write where the program that will run is unpacked.
        if (!QDir().mkpath(folder)
            || !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                  | QFileDevice::ExeOwner)) {
            fail(QStringLiteral("Update could not be unpacked: the extraction folder could not be made"));
            return;
        }
        // Returns at once; the state stays Extracting until the watcher calls `extractionDone`.
        extractZip();
        break;
    }
    case StartingUpdater: {
        const QString bin = CorvenHelper::getTempPath() + QStringLiteral("/bin");
        // The program runs detached, with the unpacked bin folder as its working directory, so it
        // is not a child of the host.
        if (!QProcess::startDetached(updaterProgramPath(), {}, bin)) {
            fail(QStringLiteral("The updater program could not be started"));
            return;
        }
        setUpdaterState(WaitingToConnect);
        // The flag keeps a second launch from connecting the timer twice, which would step the
        // machine twice per tick.
        if (!pollTimerConnected) {
            pollTimerConnected = true;
            connect(&pollTimer, &QTimer::timeout, this, &HostSoftwareUpdater::stepStateMachine);
        }
        break;
    }
    case WaitingToConnect:
        if (updaterConnected) {
            qCInfo(cvUpdate) << "HostSoftwareUpdater: Connected!";
            setUpdaterState(UpdaterConnected);
            QTimer::singleShot(1000, this, &HostSoftwareUpdater::stepStateMachine);
        } else {
            qCDebug(cvUpdate) << "HostSoftwareUpdater: Polling updatelauncher, wait to connect."
                              << "proxy:" << isProxy << "thread:" << QThread::currentThread()
                              << "object thread:" << thread() << "worker thread:" << workerThread;
            // Each one-second tick republishes the host's map and tries to read the updater's
            // answer.
            writeSharedMem();
            readFromSharedMem();
        }
        break;
    case UpdaterConnected:
        // Holds the flag read together with `updaterConnected`. If it is false, each later tick
        // reads the segment again.
        if (shutDownRequested) {
            qCInfo(cvUpdate) << "HostSoftwareUpdater: Quitting now...";
            // The quit is queued, or handed to the test hook, so this step returns before the
            // event loop ends.
            if (quitFunction)
                quitFunction();
            else
                QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
        } else {
            qCDebug(cvUpdate) << "HostSoftwareUpdater: not shutting down...";
            readFromSharedMem();
        }
        break;
    }
}

void HostSoftwareUpdater::parseIndexFile()
{
    // Cleared first, so any early return below means there is no build to download.
    newestFileName.clear();
    QFile file(localIndexFile);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(cvUpdate) << "HostSoftwareUpdater: index is not JSON:" << error.errorString();
        return;
    }
    // A document whose top level is not an array gives an empty array, which means no entries and
    // no update.
    remoteArray = document.array();
    qCDebug(cvUpdate) << remoteArray;
    remoteVersionsFound = remoteArray.size();
    emit softwareVersionsChanged();
    const QString ownBuild = CorvenHelper::buildDateHostSoftware();
    for (const QJsonValue& entry : qAsConst(remoteArray)) {
        const QString buildDate = entry.toObject().value(QStringLiteral("BuildDate")).toString();
        const QString fileName = entry.toObject().value(QStringLiteral("FileName")).toString();
        // Build dates are compared as plain strings, so they must sort as text. With own build "b"
        // and entries "a" then "c", the loop ends with `isOutdated` true and the file name of "c";
        // each entry overwrites `isOutdated`, and each newer entry overwrites `newestFileName`.
        isOutdated = ownBuild < buildDate;
        emit isOutdatedChanged();
        if (isOutdated) {
            newestBuild = buildDate;
            emit softwareVersionsChanged();
            newestFileName = fileName;
        }
    }
    qCInfo(cvUpdate).noquote() << "newestBuild:" << newestBuild << " file name: " << newestFileName;
}

QString HostSoftwareUpdater::verifyDownloadedArchive()
{
    const QString key = CorvenHelper::getInstance()
                            ->getSetting(QStringLiteral("Updater/SigningPublicKey"))
                            .toString()
                            .trimmed();
    // An unset key fails the check, so an archive is never accepted without a signature.
    if (key.isEmpty())
        return QStringLiteral("no signing key is configured (Updater/SigningPublicKey)");
    const QString signatureFile = localZipFile + QStringLiteral(".sig");
    // The signature is fetched from the archive's URL plus ".sig" and stored beside the local
    // archive.
    const QUrl signatureUrl(getZipFileUrl() + QStringLiteral(".sig"));
    if (!signatureDownloader->downloadFile(signatureUrl, QUrl::fromLocalFile(signatureFile)))
        return QStringLiteral("no signature could be downloaded from ") + signatureUrl.toString();
    QFile file(signatureFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the signature file cannot be read");
    return verifySignature(localZipFile, file.readAll(), key);
}

QString HostSoftwareUpdater::verifySignature(const QString& archive, const QByteArray& signature,
                                             const QString& publicKey)
{
    // sodium_init returns 1 when already initialised and -1 on failure, so only a negative value
    // stops here.
    if (sodium_init() < 0)
        return QStringLiteral("the signature library could not be initialised");
    const QByteArray key = decodeText(publicKey.toLatin1(), crypto_sign_PUBLICKEYBYTES);
    if (key.isEmpty())
        return QStringLiteral("the configured signing key is not an Ed25519 public key in hex or base64");
    // Exactly 64 bytes are taken as a raw signature. Any other length is read as text: 128 hex
    // digits or 88 base64 characters.
    const QByteArray sig = signature.size() == crypto_sign_BYTES
                               ? signature
                               : decodeText(signature, crypto_sign_BYTES);
    if (sig.isEmpty())
        return QStringLiteral("the signature file is malformed");
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the archive cannot be read");
    // The whole archive is read into memory and verified in one call; crypto_sign_verify_detached
    // returns 0 only for a valid signature.
    const QByteArray data = file.readAll();
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.constData()),
                                    reinterpret_cast<const unsigned char*>(data.constData()),
                                    quint64(data.size()),
                                    reinterpret_cast<const unsigned char*>(key.constData()))
        != 0)
        return QStringLiteral("the signature does not match the archive");
    return QString();
}

QString HostSoftwareUpdater::checkArchiveEntries(const QString& archive)
{
    QuaZip zip(archive);
    if (!zip.open(QuaZip::mdUnzip))
        return QStringLiteral("the archive cannot be opened as zip");
    int entries = 0;
    // goToNextFile returns false both at the end and on an error, so the error is checked after
    // the loop.
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            return QStringLiteral("an entry cannot be read");
        ++entries;
        const QString name = info.name;
        // Backslashes count as separators, so Windows-style names are checked the same way; empty
        // parts from "//" are dropped.
        const QStringList parts = QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                      .split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Refuses names that are empty, absolute, begin with a drive letter like "C:" or contain a
        // ".." part. For example, "bin/../../x" is refused, but "bin/a..b" is not.
        if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
            || (name.size() > 1 && name.at(1) == QLatin1Char(':')) || parts.contains(QStringLiteral("..")))
            return QStringLiteral("entry \"%1\" would land outside the extraction folder").arg(name);
        // The high 16 bits hold the Unix mode. Masking the file-type bits with 0170000 and finding
        // 0120000 means a symbolic link; an entry whose high bits are zero passes.
        if (((info.externalAttr >> 16) & 0170000) == 0120000)
            return QStringLiteral("entry \"%1\" is a link").arg(name);
    }
    if (zip.getZipError() != UNZ_OK)
        return QStringLiteral("the archive is damaged");
    // An archive with no entries would unpack nothing, so it is refused.
    if (entries == 0)
        return QStringLiteral("the archive is empty");
    return QString();
}

bool HostSoftwareUpdater::removeFolderRecursively(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    // cleanPath folds "//" or "/tmp/.." to "/", so such spellings of the root are refused as well.
    if (path.trimmed().isEmpty() || clean == QStringLiteral("/") || clean == QStringLiteral(".")
        || QFileInfo(clean).isRoot() || QDir(clean).isRoot()) {
        qCWarning(cvUpdate).noquote() << "HostSoftwareUpdater: refusing to delete" << path;
        return false;
    }
    return QDir(clean).removeRecursively();
}

void HostSoftwareUpdater::extractZip()
{
    // `runUnzip` runs on the global pool; the watcher's finished signal brings its result back to
    // this thread.
    extractWatcher.setFuture(QtConcurrent::run(runUnzip, localZipFile, CorvenHelper::getTempPath(),
                                               unzipTimeoutMs));
}

void HostSoftwareUpdater::extractionDone(const QString& failure)
{
    if (!failure.isEmpty()) {
        // A failed or timed-out run can leave part of the archive unpacked, so the folder is
        // removed before failing.
        removeFolderRecursively(CorvenHelper::getTempPath());
        fail(QStringLiteral("Update could not be unpacked: ") + failure);
        return;
    }
    // With auto-update on, the flow goes straight on to starting the updater; otherwise the user
    // starts it with `launchUpdate`.
    setUpdaterState(autoUpdateToNewest ? StartingUpdater : WaitingStartUpdate);
    stepStateMachine();
}

void HostSoftwareUpdater::writeSharedMem()
{
    qCDebug(cvUpdate) << " SoftwareUpdate writes to Shared Mem ";
    // create fails while this object is still attached, so the previous tick's segment is let go
    // first.
    detachSegment(sharedMemOut);
    // Keys 0, 1, 4 and 5 go out here; keys 2 and 3 are read back in `readFromSharedMem`.
    QMap<quint16, QVariant> map;
    map.insert(0, CorvenHelper::getTempPath());
    map.insert(1, CorvenHelper::getBinPath());
    map.insert(4, true);
    map.insert(5, CorvenHelper::getBinary());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    // create fails when a segment with this key still exists, and this tick then sends nothing
    // new.
    if (!sharedMemOut->create(bytes.size(), QSharedMemory::ReadWrite))
        return;
    sharedMemOut->lock();
    std::memcpy(sharedMemOut->data(), bytes.constData(), size_t(bytes.size()));
    sharedMemOut->unlock();
}

void HostSoftwareUpdater::readFromSharedMem()
{
    // Fails while no "UpdaterToHost" segment exists, and the flags then keep their values.
    if (!sharedMemIn->attach(QSharedMemory::ReadWrite))
        return;
    sharedMemIn->lock();
    const QByteArray bytes(static_cast<const char*>(sharedMemIn->constData()), sharedMemIn->size());
    sharedMemIn->unlock();
    // Detached right after copying, so this object does not keep the segment alive between ticks.
    detachSegment(sharedMemIn);
    QDataStream in(bytes);
    QMap<quint16, QVariant> map;
    in >> map;
    // Missing keys give invalid variants, which read as false.
    updaterConnected = map.value(2).toBool();
    shutDownRequested = map.value(3).toBool();
    qCDebug(cvUpdate) << " shared Mem contents: " << map;
}

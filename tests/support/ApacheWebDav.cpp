/*
 * Runs a throwaway apache WebDAV server as a child process for tests. start() checks that the
 * binary exists and prepares the temporary folder, the share and the password file. It then makes
 * up to three attempts; each one picks ports, writes httpd.conf, launches apache in the foreground
 * and probes every port. The temporary folder's paths, the TLS sites' ports and the worker account
 * are shared between these steps. m_error keeps the message of the latest failure.
 */
#include "ApacheWebDav.h"

#include "TestPorts.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const char kApache[] = "/usr/sbin/apache2";
const char kModules[] = "/usr/lib/apache2/modules";

// QTemporaryDir replaces the trailing XXXXXX with random characters. CORVEN_TEST_TMP, when set,
// replaces the system temp folder as the parent.
QString baseFolder()
{
    const QString testTmp = qEnvironmentVariable("CORVEN_TEST_TMP");
    return (testTmp.isEmpty() ? QDir::tempPath() : testTmp) + QStringLiteral("/apache-XXXXXX");
}

// QSaveFile only commits after a complete write, so a short or failed write leaves no partial file
// and returns false.
bool writeFile(const QString& name, const QByteArray& content)
{
    QSaveFile f(name);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size() && f.commit();
}
} // namespace

ApacheWebDav::ApacheWebDav(const QString& user, const QString& password)
    : m_user(user), m_password(password), m_dir(baseFolder())
{
    // Merged channels let start() read apache's stdout and stderr together in one readAll().
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

// Stopping here keeps apache from outliving the object.
ApacheWebDav::~ApacheWebDav() { stop(); }

QString ApacheWebDav::path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

// Lies under htdocs at the same relative path as rootPath(), so DocumentRoot plus the Location URL
// map onto this folder.
QString ApacheWebDav::shareFolder() const { return path(QStringLiteral("htdocs/remote.php/webdav")); }

int ApacheWebDav::addTlsSite(const QString& certificateFile, const QString& keyFile)
{
    // The port stays 0 until setPorts or pickPorts fills it in; the first site gets index 0.
    m_sites.append({certificateFile, keyFile, 0});
    return m_sites.size() - 1;
}

QString ApacheWebDav::errorLog() const
{
    QFile f(path(QStringLiteral("error.log")));
    // A missing or unreadable log gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

bool ApacheWebDav::prepareFolders()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create the server's folder");
        return false;
    }
    const QString lockFolder = path(QStringLiteral("lock"));
    if (!QDir().mkpath(shareFolder()) || !QDir().mkpath(lockFolder)) {
        m_error = QStringLiteral("cannot create the share");
        return false;
    }
    // Basic authentication against a file of SHA-1 hashes, which apache reads as "{SHA}".
    const QByteArray hash = QCryptographicHash::hash(m_password.toUtf8(), QCryptographicHash::Sha1).toBase64();
    if (!writeFile(path(QStringLiteral("htpasswd")), m_user.toUtf8() + ":{SHA}" + hash + "\n")) {
        m_error = QStringLiteral("cannot write the password file");
        return false;
    }

    // When not running as root, m_runUser stays empty, so writeConfiguration emits no User or
    // Group lines.
    if (geteuid() != 0)
        return true;
    // Apache refuses to serve as root: its workers switch to an unprivileged account, which
    // must reach the share, the lock database and the password file.
    const passwd* account = getpwnam("www-data");
    if (!account)
        account = getpwnam("nobody");
    if (!account) {
        m_error = QStringLiteral("no unprivileged account for apache's workers");
        return false;
    }
    const group* accountGroup = getgrgid(account->pw_gid);
    m_runUser = QString::fromLocal8Bit(account->pw_name);
    // When the group has no name, apache's numeric form is used, e.g. gid 33 gives "#33".
    m_runGroup = accountGroup ? QString::fromLocal8Bit(accountGroup->gr_name) : QStringLiteral("#%1").arg(account->pw_gid);
    for (const QString& folder : {shareFolder(), lockFolder}) {
        if (chown(QFile::encodeName(folder).constData(), account->pw_uid, account->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand %1 to %2").arg(folder, m_runUser);
            return false;
        }
    }
    // The workers only need to pass through our folders, not to list them.
    QStringList passThrough = {m_dir.path(), path(QStringLiteral("htdocs")), path(QStringLiteral("htdocs/remote.php"))};
    // m_dir sits directly in CORVEN_TEST_TMP when that is set, so that folder must be passable
    // too.
    const QString testTmp = qEnvironmentVariable("CORVEN_TEST_TMP");
    if (!testTmp.isEmpty() && m_dir.path().startsWith(testTmp + QLatin1Char('/')))
        passThrough.append(testTmp);
    for (const QString& folder : passThrough) {
        struct stat info;
        const QByteArray name = QFile::encodeName(folder);
        // Masking with 07777 keeps only the permission bits, and others-execute is added: 0700
        // becomes 0701.
        if (stat(name.constData(), &info) != 0 || chmod(name.constData(), (info.st_mode & 07777) | S_IXOTH) != 0) {
            m_error = QStringLiteral("cannot open %1 to apache's workers").arg(folder);
            return false;
        }
    }
    return true;
}

void ApacheWebDav::setPorts(quint16 httpPort, const QList<quint16>& tlsPorts)
{
    // Fixed ports make pickPorts a no-op, so retries in start() reuse them.
    m_fixedPorts = true;
    m_httpPort = httpPort;
    // Only sites already added get a port, so call this after addTlsSite. A site without a
    // matching entry in tlsPorts gets 0.
    for (int i = 0; i < m_sites.size(); ++i)
        m_sites[i].port = tlsPorts.value(i);
}

bool ApacheWebDav::pickPorts()
{
    if (m_fixedPorts)
        return true;
    // Claimed ports below the ephemeral range: no other program (nor another apache of a test
    // running in parallel) binds one between this choice and apache's own bind.
    m_httpPort = TestPorts::claimFreePort();
    for (TlsSite& site : m_sites)
        site.port = TestPorts::claimFreePort();
    // claimFreePort's 0 is taken as failure.
    if (m_httpPort == 0 || std::any_of(m_sites.cbegin(), m_sites.cend(), [](const TlsSite& s) { return s.port == 0; })) {
        m_error = QStringLiteral("no free loopback port");
        return false;
    }
    return true;
}

bool ApacheWebDav::writeConfiguration()
{
    const QString modules = QString::fromLatin1(kModules);
    QString conf;
    auto line = [&conf](const QString& text) { conf += text + QLatin1Char('\n'); };
    line(QStringLiteral("ServerRoot \"%1\"").arg(m_dir.path()));
    line(QStringLiteral("ServerName 127.0.0.1"));
    line(QStringLiteral("PidFile \"%1\"").arg(path(QStringLiteral("apache.pid"))));
    line(QStringLiteral("DefaultRuntimeDir \"%1\"").arg(m_dir.path()));
    line(QStringLiteral("Mutex file:%1 default").arg(m_dir.path()));
    line(QStringLiteral("ErrorLog \"%1\"").arg(path(QStringLiteral("error.log"))));
    line(QStringLiteral("LogLevel warn"));
    const QStringList moduleNames = {QStringLiteral("mpm_event"), QStringLiteral("authn_core"), QStringLiteral("authn_file"),
                                     QStringLiteral("authz_core"), QStringLiteral("authz_user"), QStringLiteral("auth_basic"),
                                     QStringLiteral("dav"),        QStringLiteral("dav_fs"),     QStringLiteral("ssl")};
    // For example "LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so".
    for (const QString& module : moduleNames)
        line(QStringLiteral("LoadModule %1_module %2/mod_%1.so").arg(module, modules));
    if (!m_runUser.isEmpty()) {
        line(QStringLiteral("User ") + m_runUser);
        line(QStringLiteral("Group ") + m_runGroup);
    }
    // One small worker process is plenty for a test.
    line(QStringLiteral("StartServers 1\nServerLimit 1\nThreadsPerChild 8\nMaxRequestWorkers 8"));
    line(QStringLiteral("MinSpareThreads 1\nMaxSpareThreads 8\nTimeout 30"));
    // Every listener binds loopback only; the HTTP port is plain, and each TLS site gets its own
    // VirtualHost below.
    line(QStringLiteral("Listen 127.0.0.1:%1").arg(m_httpPort));
    for (const TlsSite& site : qAsConst(m_sites))
        line(QStringLiteral("Listen 127.0.0.1:%1").arg(site.port));
    line(QStringLiteral("DocumentRoot \"%1\"").arg(path(QStringLiteral("htdocs"))));
    line(QStringLiteral("DavLockDB \"%1\"").arg(path(QStringLiteral("lock/davlock"))));
    // This Location is at server level, outside the VirtualHost blocks.
    line(QStringLiteral("<Location %1>").arg(rootPath()));
    line(QStringLiteral("  Dav On"));
    line(QStringLiteral("  AuthType Basic"));
    line(QStringLiteral("  AuthName \"Corven test share\""));
    line(QStringLiteral("  AuthBasicProvider file"));
    line(QStringLiteral("  AuthUserFile \"%1\"").arg(path(QStringLiteral("htpasswd"))));
    line(QStringLiteral("  Require valid-user"));
    line(QStringLiteral("</Location>"));
    for (const TlsSite& site : qAsConst(m_sites)) {
        line(QStringLiteral("<VirtualHost 127.0.0.1:%1>").arg(site.port));
        line(QStringLiteral("  SSLEngine on"));
        line(QStringLiteral("  SSLCertificateFile \"%1\"").arg(site.certificateFile));
        line(QStringLiteral("  SSLCertificateKeyFile \"%1\"").arg(site.keyFile));
        line(QStringLiteral("</VirtualHost>"));
    }
    if (!writeFile(path(QStringLiteral("httpd.conf")), conf.toUtf8())) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    return true;
}

bool ApacheWebDav::waitUntilAnswering()
{
    QList<quint16> ports = {m_httpPort};
    for (const TlsSite& site : qAsConst(m_sites))
        ports.append(site.port);
    // A loaded machine may take a while to start apache and its workers.
    const QDeadlineTimer deadline(60000);
    for (quint16 port : ports) {
        for (;;) {
            // Apache exiting, for example after a failed bind, ends the wait at once instead of
            // waiting out the deadline.
            if (m_process.state() == QProcess::NotRunning)
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            // Each probe waits up to 200 ms for the connection.
            if (probe.waitForConnected(200))
                break;
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20); // apache is a separate process: nothing to wait for in our loop
        }
    }
    return true;
}

bool ApacheWebDav::start()
{
    if (!QFileInfo::exists(QString::fromLatin1(kApache))) {
        m_error = QStringLiteral("%1 is missing (Debian package apache2)").arg(QString::fromLatin1(kApache));
        return false;
    }
    if (!prepareFolders())
        return false;
    // A port taken by someone else between choosing and binding: choose again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The configuration is rewritten on every attempt because pickPorts may have chosen new
        // ports.
        if (!pickPorts() || !writeConfiguration())
            return false;
        m_process.start(QString::fromLatin1(kApache),
                        {QStringLiteral("-f"), path(QStringLiteral("httpd.conf")), QStringLiteral("-DFOREGROUND")});
        // A launch failure ends start() at once; only a server that does not answer leads to
        // another attempt.
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("apache did not start: ") + m_process.errorString();
            return false;
        }
        if (waitUntilAnswering())
            return true;
        // The old process is stopped first, so the next attempt does not meet it on its ports. Its
        // merged output and the error log go into m_error.
        stop();
        m_error = QStringLiteral("apache did not answer: ") + QString::fromLocal8Bit(m_process.readAll()) + errorLog();
    }
    // Reached after three attempts in which apache never answered; m_error describes the last one.
    return false;
}

void ApacheWebDav::stop()
{
    // Returning early when nothing runs lets the destructor follow an explicit stop().
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM: the parent stops its workers, then itself.
    m_process.terminate();
    // Waits 10 s after SIGTERM, then kills the process and waits up to 5 s more.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

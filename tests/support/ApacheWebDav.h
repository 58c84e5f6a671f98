#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real WebDAV share for tests: Debian's apache2 with mod_dav, mod_dav_fs and basic
// authentication on 127.0.0.1, serving a folder of the test's own under "/remote.php/webdav",
// plain HTTP on one free loopback port and HTTPS (mod_ssl) on one more port per TLS site.
// The configuration, logs and share live in a temporary folder; start() runs apache in the
// foreground as our child and waits until every port answers; stop() (or the destructor) ends it.
// Started as root, apache's workers run as www-data (or nobody), who then owns the share.
class ApacheWebDav
{
public:
    ApacheWebDav(const QString& user, const QString& password);
    ~ApacheWebDav();
    ApacheWebDav(const ApacheWebDav&) = delete;
    ApacheWebDav& operator=(const ApacheWebDav&) = delete;

    static QString rootPath() { return QStringLiteral("/remote.php/webdav"); }

    // Adds an HTTPS site; the certificate file may hold the chain after the server's certificate.
    // Returns the site's index for tlsPort(). Call before start().
    int addTlsSite(const QString& certificateFile, const QString& keyFile);

    // Listens on these ports instead of free ones chosen at start (the TLS sites in order).
    void setPorts(quint16 httpPort, const QList<quint16>& tlsPorts);

    bool start();
    void stop();
    QString errorString() const { return m_error; }

    quint16 httpPort() const { return m_httpPort; }
    quint16 tlsPort(int site) const { return m_sites.value(site).port; }
    // The local folder behind rootPath().
    QString shareFolder() const;

private:
    struct TlsSite
    {
        QString certificateFile;
        QString keyFile;
        quint16 port = 0;
    };

    bool prepareFolders();
    bool pickPorts();
    bool writeConfiguration();
    bool waitUntilAnswering();
    QString errorLog() const;
    QString path(const QString& name) const;

    QString m_user;
    QString m_password;
    QTemporaryDir m_dir;
    QProcess m_process;
    QList<TlsSite> m_sites;
    quint16 m_httpPort = 0;
    bool m_fixedPorts = false;
    QString m_error;
    // Set when we run as root: the unprivileged account apache's workers use.
    QString m_runUser;
    QString m_runGroup;
};

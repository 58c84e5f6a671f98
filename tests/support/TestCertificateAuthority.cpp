/*
 * Builds a root or intermediate certificate authority and server certificates by running the
 * openssl command, which writes keys, requests, extension files and certificates into the given
 * folder. create() has to succeed before issueServerCertificate(), because issuing signs with this
 * authority's .crt and .key files. An intermediate also needs its issuer's files to be on disk
 * already. Every failing step stores a message in m_error and returns false, and the steps after
 * it are skipped.
 */
#include "TestCertificateAuthority.h"

#include <QFile>
#include <QProcess>
#include <QSaveFile>

namespace {
// Key options shared by every request: a new EC key on P-256, written without encryption (-nodes)
// so that openssl never asks for a pass phrase.
const QStringList kEcKey = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
}

// Only the issuer pointer is kept. create() dereferences it, so it must stay valid until then;
// issueServerCertificate() only tests it against null.
TestCertificateAuthority::TestCertificateAuthority(const QString& folder, const QString& name,
                                                   const TestCertificateAuthority* issuer)
    : m_folder(folder), m_name(name), m_issuer(issuer)
{
}

// Joins the folder and a name with '/'. For example, folder "/tmp/ca" and authority "root" give
// "/tmp/ca/root.crt".
QString TestCertificateAuthority::file(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
QString TestCertificateAuthority::certificateFile() const { return file(m_name + QStringLiteral(".crt")); }
QString TestCertificateAuthority::keyFile() const { return file(m_name + QStringLiteral(".key")); }
QSslCertificate TestCertificateAuthority::certificate() const { return certificateIn(certificateFile()); }

// Returns a null certificate when the file cannot be opened.
QSslCertificate TestCertificateAuthority::certificateIn(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(&f, QSsl::Pem);
}

// Output and errors are merged so the stored message carries openssl's own diagnostics. A run
// longer than 30 s, a crash or a nonzero exit code all count as failure.
bool TestCertificateAuthority::openssl(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("openssl %1 failed: %2 %3")
                      .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// QSaveFile replaces the target only on commit(), so a failed write leaves any earlier file in
// place. `name` is relative to the folder.
bool TestCertificateAuthority::writeText(const QString& name, const QByteArray& text)
{
    QSaveFile f(file(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        m_error = QStringLiteral("cannot write ") + f.fileName();
        return false;
    }
    return true;
}

bool TestCertificateAuthority::create()
{
    const QString subject = QStringLiteral("/CN=Corven Test ") + m_name;
    const QByteArray caExtensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";
    // Root: a single "req -x509" call makes both the key and the self-signed certificate, valid 7
    // days, with the CA extensions given through -addext.
    if (!m_issuer) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey
                       + QStringList{QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), certificateFile(),
                                     QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-subj"), subject,
                                     QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                     QStringLiteral("-addext"),
                                     QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }
    // Intermediate: write the extension file, make a key and request, then have the issuer sign
    // the request. -CAcreateserial creates a serial file when none exists yet. The extension name
    // stays relative for writeText() and is made absolute with file() for -extfile.
    const QString request = file(m_name + QStringLiteral(".csr"));
    const QString extensions = m_name + QStringLiteral(".ext");
    return writeText(extensions, caExtensions)
           && openssl(QStringList{QStringLiteral("req")} + kEcKey
                      + QStringList{QStringLiteral("-keyout"), keyFile(), QStringLiteral("-out"), request,
                                    QStringLiteral("-subj"), subject})
           && openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                       QStringLiteral("-CA"), m_issuer->certificateFile(), QStringLiteral("-CAkey"),
                       m_issuer->keyFile(), QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                       certificateFile(), QStringLiteral("-days"), QStringLiteral("7"), QStringLiteral("-extfile"),
                       file(extensions)});
}

bool TestCertificateAuthority::issueServerCertificate(const QString& name, QString* certificateFileOut,
                                                      QString* keyFileOut)
{
    const QString key = file(name + QStringLiteral(".key"));
    const QString request = file(name + QStringLiteral(".csr"));
    const QString certificate = file(name + QStringLiteral(".crt"));
    const QString extensions = name + QStringLiteral(".ext");
    const QByteArray serverExtensions = "basicConstraints=CA:FALSE\n"
                                        "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                        "extendedKeyUsage=serverAuth\n";
    if (!writeText(extensions, serverExtensions)
        || !openssl(QStringList{QStringLiteral("req")} + kEcKey
                    + QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), request,
                                  QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        || !openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), request,
                     QStringLiteral("-CA"), certificateFile(), QStringLiteral("-CAkey"), keyFile(),
                     QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                     QStringLiteral("7"), QStringLiteral("-extfile"), file(extensions)}))
        return false;

    if (m_issuer) {
        // Servers send the intermediate after their own certificate.
        QFile own(certificate);
        QFile intermediate(certificateFile());
        if (!own.open(QIODevice::ReadOnly) || !intermediate.open(QIODevice::ReadOnly)) {
            m_error = QStringLiteral("cannot read the certificates to chain");
            return false;
        }
        // The server's certificate comes first, then this intermediate's; the root is not added.
        const QByteArray chain = own.readAll() + intermediate.readAll();
        own.close();
        // Replaces the server's .crt, written just above, with the chain.
        if (!writeText(name + QStringLiteral(".crt"), chain))
            return false;
    }
    *certificateFileOut = certificate;
    *keyFileOut = key;
    return true;
}

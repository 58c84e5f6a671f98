#pragma once

#include <QSslCertificate>
#include <QString>

// A throw-away certificate authority made with the openssl command in a folder of the test's:
// a self-signed root, or an intermediate signed by another authority, that issues server
// certificates for 127.0.0.1 and localhost. Keys are EC P-256 so that making them is quick.
class TestCertificateAuthority
{
public:
    TestCertificateAuthority(const QString& folder, const QString& name,
                             const TestCertificateAuthority* issuer = nullptr);

    bool create();
    // Writes <name>.crt and <name>.key; the certificate file also holds this authority's
    // certificate after the server's when the authority is an intermediate.
    bool issueServerCertificate(const QString& name, QString* certificateFile, QString* keyFile);

    QString certificateFile() const;
    QString keyFile() const;
    QSslCertificate certificate() const;
    static QSslCertificate certificateIn(const QString& file);
    QString errorString() const { return m_error; }

private:
    bool openssl(const QStringList& arguments);
    bool writeText(const QString& name, const QByteArray& text);
    QString file(const QString& name) const;

    QString m_folder;
    QString m_name;
    const TestCertificateAuthority* m_issuer;
    QString m_error;
};

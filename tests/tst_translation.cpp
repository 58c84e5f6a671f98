/*
 * Checks that installTranslation switches the helper texts to German from the compiled-in
 * resources and leaves English for "en" or an unknown code, with one expected warning. It also
 * checks that removing the translator restores English. A separate check loads the German
 * catalogue directly and confirms that a text other code matches on has no German entry.
 */
#include "CorvenHelper.h"
#include "StartUp.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

// The program's translation: German from the resources under "ge"; "en" or a language without
// a translation leaves the texts in English, and a missing one is logged, not fatal.
class tst_Translation : public QObject
{
    Q_OBJECT
private slots:
    void languages_data();
    void languages();
    void germanIsInTheResources();
};

void tst_Translation::languages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("missing");
    QTest::newRow("German") << "ge" << "Ruhe" << "Nicht verbunden" << false;
    QTest::newRow("English needs no file") << "en" << "Resting" << "Not Connected" << false;
    // The built-in English check is case-sensitive: "EN" is looked up as a file, misses it and
    // warns like "fr".
    QTest::newRow("EN in upper case is looked for") << "EN" << "Resting" << "Not Connected" << true;
    QTest::newRow("no such translation") << "fr" << "Resting" << "Not Connected" << true;
}

void tst_Translation::languages()
{
    QFETCH(QString, language);
    QFETCH(QString, zone);
    QFETCH(QString, state);
    QFETCH(bool, missing);
    // Registered before the install because the warning is logged during it; QTest also fails the
    // row if an announced warning never arrives.
    if (missing) {
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("No translation ://Translations/corven_") + language
                                        + QStringLiteral(".qm - the program stays in English.")));
    }
    QScopedPointer<QTranslator> translator(installTranslation(language));
    QVERIFY(translator);
    QCOMPARE(CorvenHelper::hrZoneString(0), zone);
    QCOMPARE(CorvenHelper::devStateToString(7), state);
    // Removing it must bring English back, so no row leaks its language into the next.
    QCoreApplication::removeTranslator(translator.data());
    QCOMPARE(CorvenHelper::hrZoneString(0), QStringLiteral("Resting"));
}

void tst_Translation::germanIsInTheResources()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral("://Translations/corven_ge.qm")));
    QVERIFY(!translator.isEmpty());
    // Texts that other parts match on stay untranslated.
    QCOMPARE(translator.translate("Measurement", "Done Exporting measurement"), QString());
}

QTEST_GUILESS_MAIN(tst_Translation)
#include "tst_translation.moc"

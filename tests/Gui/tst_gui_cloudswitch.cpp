#include "CorvenHelper.h"
#include "GuiHarness.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

// The cloud switch of every edition's main window, as the settings file holds it: on unless
// it reads "false" (a hand-edited file may say "1" or "True").
class tst_GuiCloudSwitch : public QObject
{
    Q_OBJECT
private slots:
    void onUnlessFalse_data();
    void onUnlessFalse();
};

void tst_GuiCloudSwitch::onUnlessFalse_data()
{
    QTest::addColumn<int>("edition");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("on");
    const QList<QPair<QByteArray, int>> editions{{"MERKA", CorvenHelper::MERKA},
                                                 {"VESKA", CorvenHelper::VESKA},
                                                 {"KOLVAR", CorvenHelper::KOLVAR},
                                                 {"DRIM", CorvenHelper::DRIM},
                                                 {"VORDANE", CorvenHelper::VORDANE}};
    for (const auto& e : editions) {
        QTest::newRow(e.first + ", \"1\": on") << e.second << "1" << true;
        QTest::newRow(e.first + ", \"false\": off") << e.second << "false" << false;
    }
}

void tst_GuiCloudSwitch::onUnlessFalse()
{
    QFETCH(int, edition);
    QFETCH(QString, stored);
    QFETCH(bool, on);
    GuiHarness gui;
    gui.setSetting("Gui/GuiShowWelcomeScreen", false);
    gui.setSetting("Gui/GuiShowSplashScreen", false);
    gui.setSetting("CloudSync/Enabled", stored);
    // The back end reads the switch as its type too: "1" is no switch text, so it warns once and
    // keeps the default, which is on as well.
    if (stored == QLatin1String("1"))
        gui.allow(QStringLiteral("Setting CloudSync/Enabled = \"1\" is not true or false; its default true is used."));
    QVERIFY2(gui.start(edition), qPrintable(gui.failure()));
    QCOMPARE(gui.mainWindow()->property("useCloud").toBool(), on);
    QVERIFY2(gui.problems().isEmpty(), qPrintable(gui.problems().join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_GuiCloudSwitch)
#include "tst_gui_cloudswitch.moc"
